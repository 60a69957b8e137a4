// Many players at once: N fed 1920x1080 25 fps H.264 camera streams (testsrc2 with temporal
// noise, about 10 Mbit/s), each fed in real time by a host thread of its own and played through
// the player interface into its own 640x360 window: in memory, or with --x11 an X11 window (on
// the X server at DISPLAY, else on an Xvfb of the bench's own). Prints the CPU seconds per stream
// second per player (this process, every thread) against the ffmpeg tool's single-threaded
// decode and scale to 640x360 of the same stream (ratio, goal at most 1.1) and its bare decode,
// both run again and again while the players play so that they meet the same load of the
// machine; beside them the ratio to the same decode, copy and show done here on one thread
// without pacing; and the pictures each N dropped (goal: none at 8 and 16 players). With --x11,
// mpv and GStreamer, where installed, play the same stream file N at once into X11 windows of
// 640x360 in the same round, measured the same way against ffmpeg runs made beside them. Each
// round is printed, then the median of the rounds.
//
//   many_players_bench [--x11] [--seconds=S] [--players=1,4,8,16] [--rounds=R]
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "PlayerBenchSupport.h"
#include "display/DirectDraw.h"
#include "display/Yv12Picture.h"
#include "platform/MemoryWindows.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kRate = 25;
constexpr int kWindowWidth = 640, kWindowHeight = 360;
constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / kRate);

struct Options {
    bool x11 = false;
    int seconds = 10;
    int rounds = 3;
    std::vector<int> players = {1, 4, 8, 16};
};

bool ParseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--x11") {
            options.x11 = true;
        } else if (arg.rfind("--seconds=", 0) == 0) {
            options.seconds = std::atoi(arg.c_str() + 10);
        } else if (arg.rfind("--rounds=", 0) == 0) {
            options.rounds = std::atoi(arg.c_str() + 9);
        } else if (arg.rfind("--players=", 0) == 0) {
            options.players.clear();
            std::stringstream list(arg.substr(10));
            for (std::string n; std::getline(list, n, ',');)
                if (std::atoi(n.c_str()) > 0)
                    options.players.push_back(std::atoi(n.c_str()));
        } else {
            return false;
        }
    }
    return options.seconds > 0 && options.rounds > 0 && !options.players.empty();
}

// The ffmpeg tool's decode and scale, and its bare decode, of the stream, run one after the other
// again and again while the players play, so that both meet the same load of the machine.
class PeerRuns {
public:
    PeerRuns(std::vector<std::string> decodeAndScale, std::vector<std::string> decodeOnly)
        : decodeAndScale_(std::move(decodeAndScale)), decodeOnly_(std::move(decodeOnly)) {}
    ~PeerRuns() { Finish(); }

    void Start() {
        thread_ = std::thread([this] {
            do {
                Add(bench::RunFfmpeg(decodeAndScale_), scale_);
                Add(bench::RunFfmpeg(decodeOnly_), decode_);
            } while (!stop_.load());
        });
    }
    // Lets the runs under way end (each kind runs at least once).
    void Finish() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool Failed() const { return failed_; }
    // CPU seconds per stream second of each kind; call after Finish.
    double DecodeAndScale(double streamSeconds) const { return scale_.PerRun() / streamSeconds; }
    double DecodeOnly(double streamSeconds) const { return decode_.PerRun() / streamSeconds; }

private:
    struct Tally {
        double cpuSeconds = 0;
        int runs = 0;
        double PerRun() const { return runs ? cpuSeconds / runs : 0; }
    };
    void Add(const bench::ChildRun &run, Tally &tally) {
        failed_ = failed_ || !run.ok;
        tally.cpuSeconds += run.cpuSeconds;
        ++tally.runs;
    }

    const std::vector<std::string> decodeAndScale_, decodeOnly_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Written by the thread, read after Finish.
    Tally scale_, decode_;
    bool failed_ = false;
};

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The work every player must do, on this thread without the player: libavcodec's decoding on
// one thread alone, and with each picture copied into a picture buffer and shown into a 640x360
// memory window by the display. CPU seconds per stream second of each (best of two runs).
struct Floor {
    double decode = 1e300;
    double decodeCopyShow = 1e300;
};

Floor MeasureFloor(const std::vector<bench::AccessUnit> &units) {
    Floor floor;
    const Yv12Layout layout(kWidth, kHeight);
    std::vector<uint8_t> picture(layout.BufferSize());
    const HWND window = qk::CreateMemoryWindow(kWindowWidth, kWindowHeight);
    CDirectDraw display;
    if (display.Init(window, kWidth, kHeight) != 0)
        return floor;
    const double streamSeconds = double(units.size()) / kRate;
    for (int run = 0; run < 4; ++run) {
        const bool show = run % 2 == 1;
        AVCodecContext *context = bench::OpenPeerH264Decoder();
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        const double start = ThreadCpuSeconds();
        for (const bench::AccessUnit &u : units) {
            av_new_packet(packet, int(u.bytes.size()));
            std::copy(u.bytes.begin(), u.bytes.end(), packet->data);
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0) {
                if (!show)
                    continue;
                layout.CopyPlanes(picture.data(), frame->data[0], frame->linesize[0],
                                  frame->data[1], frame->linesize[1], frame->data[2],
                                  frame->linesize[2]);
                display.ShowFrame(picture.data(), kWidth, kHeight);
            }
        }
        const double perStreamSecond = (ThreadCpuSeconds() - start) / streamSeconds;
        double &figure = show ? floor.decodeCopyShow : floor.decode;
        figure = std::min(figure, perStreamSecond);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    display.Close();
    qk::DestroyMemoryWindow(window);
    return floor;
}

// Where the players' windows are: in memory, or 640x360 X11 windows side by side on a screen
// of 4 x 4 of them.
class Windows {
public:
    static constexpr int kColumns = 4, kScreenWidth = 4 * kWindowWidth,
                         kScreenHeight = 4 * kWindowHeight;

    Windows() = default;
    Windows(const Windows &) = delete;
    Windows &operator=(const Windows &) = delete;
    ~Windows() {
        if (connection_)
            xcb_disconnect(connection_);
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }

    // X11 windows on the server at DISPLAY, else on an Xvfb started here on the first free
    // display below :10 (where mpv's X11 output uses shared memory); DISPLAY names it then.
    bool UseX11() {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) {
            for (int n = 1; n < 10 && !connection_; ++n)
                StartXvfb(n);
        } else {
            Connect(display);
        }
        return connection_ != nullptr;
    }
    bool X11() const { return connection_ != nullptr; }

    // The window of player `index` at its place in the grid.
    HWND Make(int index) {
        const int x = X(index), y = Y(index);
        if (!connection_)
            return qk::CreateMemoryWindow(kWindowWidth, kWindowHeight, x, y);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        const uint32_t black = screen->black_pixel;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(x),
                          int16_t(y), kWindowWidth, kWindowHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, &black);
        xcb_map_window(connection_, window);
        Sync();
        return HWND(window);
    }
    void Destroy(HWND window) {
        if (!connection_) {
            qk::DestroyMemoryWindow(window);
            return;
        }
        xcb_destroy_window(connection_, xcb_window_t(window));
        Sync();
    }

    static int X(int index) { return index % kColumns * kWindowWidth; }
    static int Y(int index) { return index / kColumns % kColumns * kWindowHeight; }

private:
    void Connect(const std::string &display) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
            if (!xcb_connection_has_error(connection)) {
                connection_ = connection;
                return;
            }
            xcb_disconnect(connection);
            if (server_ > 0 && waitpid(server_, nullptr, WNOHANG) == server_) {
                server_ = 0;  // the server could not take the display
                return;
            }
            usleep(100 * 1000);
        }
    }
    void StartXvfb(int n) {
        const std::string display = ":" + std::to_string(n);
        if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0 ||
            access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0)
            return;
        const std::string screen =
            std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
        const std::vector<std::string> args = {"Xvfb", display,     "-screen", "0",
                                               screen, "-nolisten", "tcp"};
        const pid_t pid = bench::Spawn(args, "/dev/null");
        if (pid == 0)
            return;
        server_ = pid;
        Connect(display);
        if (connection_) {
            setenv("DISPLAY", display.c_str(), 1);
        } else if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
            server_ = 0;
        }
    }
    // Returns once the server has carried out every request sent so far.
    void Sync() {
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    pid_t server_ = 0;
    xcb_connection_t *connection_ = nullptr;
};

// One player with its window and what its host thread saw.
struct Camera {
    QK_HANDLE player = nullptr;
    HWND window = 0;
    std::atomic<int> drawn{0};
    int accepted = 0;
    int refused = 0;
};

void QK_CALL CountDraw(QK_HANDLE, QK_HDC, void *user) {
    static_cast<Camera *>(user)->drawn.fetch_add(1, std::memory_order_relaxed);
}

// Feeds every unit at its time in real time, starting at start.
void FeedInRealTime(Camera &camera, const std::vector<bench::AccessUnit> &units,
                    bench::Clock::time_point start) {
    for (size_t k = 0; k < units.size(); ++k) {
        std::this_thread::sleep_until(start + k * kFrameInterval);
        const int result = bench::Feed(camera.player, units[k], uint32_t(k * 40));
        if (result == 1)
            ++camera.accepted;
        else
            ++camera.refused;
    }
}

// What one kind of player did at one count, with the ffmpeg figures measured beside it.
struct PlayersResult {
    double cpuPerStreamSecond = 0;  // per player
    double peerScale = 0, peerDecode = 0;
    int fed = 0, drawn = 0, dropped = 0, refused = 0;
    bool ok = false;
    double Ratio() const { return cpuPerStreamSecond / peerScale; }
};

// Waits until no player has drawn for a while (their rings run empty), at most two seconds.
void WaitForDrawsToSettle(const std::vector<std::unique_ptr<Camera>> &cameras) {
    auto total = [&] {
        int sum = 0;
        for (const auto &c : cameras)
            sum += c->drawn.load();
        return sum;
    };
    const auto limit = bench::Clock::now() + std::chrono::seconds(2);
    int last = total();
    while (bench::Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const int now = total();
        if (now == last)
            break;
        last = now;
    }
}

PlayersResult RunPlayers(int count, const std::vector<bench::AccessUnit> &units, PeerRuns &peer,
                         Windows &windows) {
    std::vector<std::unique_ptr<Camera>> cameras;
    const StreamFrameInfo info =
        bench::H264StreamInfo(kWidth, kHeight, kRate, QK_STREAM_FLAG_DROP_WHEN_FULL);
    for (int i = 0; i < count; ++i) {
        auto camera = std::make_unique<Camera>();
        camera->window = windows.Make(i);
        if (QK_OpenStream(&info, &camera->player) != 0) {
            windows.Destroy(camera->window);
            break;
        }
        QK_SetDrawCallBack(camera->player, CountDraw, camera.get());
        QK_Play(camera->player, camera->window);
        cameras.push_back(std::move(camera));
    }
    PlayersResult result;
    if (int(cameras.size()) == count) {
        // The cameras' frames do not arrive in step: each starts a fraction of an interval
        // later.
        const auto start = bench::Clock::now() + std::chrono::milliseconds(50);
        const double cpuBefore = bench::ProcessCpuSeconds();
        peer.Start();
        std::vector<std::thread> hosts;
        for (int i = 0; i < count; ++i)
            hosts.emplace_back(FeedInRealTime, std::ref(*cameras[i]), std::cref(units),
                               start + i * kFrameInterval / count);
        for (std::thread &t : hosts)
            t.join();
        WaitForDrawsToSettle(cameras);
        const double cpu = bench::ProcessCpuSeconds() - cpuBefore;
        peer.Finish();
        const double streamSeconds = double(units.size()) / kRate;
        result.cpuPerStreamSecond = cpu / streamSeconds / count;
        result.ok = true;
    }
    for (const auto &c : cameras) {
        result.fed += c->accepted + c->refused;
        result.drawn += c->drawn.load();
        result.refused += c->refused;
        result.dropped += c->accepted - c->drawn.load();
        QK_CloseStream(c->player);
        windows.Destroy(c->window);
    }
    return result;
}

std::string ReadWhole(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountOccurrences(const std::string &text, const std::string &what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A program that plays the stream file into X11 windows of its own, N copies at once.
struct PeerPlayer {
    std::string name;
    // The command line of copy `index`.
    std::function<std::vector<std::string>(int index)> command;
    // The pictures one copy dropped, from what it printed to `output`.
    std::function<int(const std::string &output)> dropped;
};

bool Installed(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// mpv and GStreamer where installed, each on one decoding thread with its X11 output.
std::vector<PeerPlayer> PeerPlayers(const std::string &stream, const bench::TempFolder &folder) {
    std::vector<PeerPlayer> peers;
    if (Installed("mpv")) {
        // mpv prints no drop count at its end with no terminal: a script writes it.
        const std::string script = folder.File("drops.lua");
        std::ofstream(script) << "local drops = {}\n"
                                 "local function keep(name, value) drops[name] = value end\n"
                                 "mp.observe_property('frame-drop-count', 'number', keep)\n"
                                 "mp.observe_property('decoder-frame-drop-count', 'number', keep)\n"
                                 "mp.register_event('shutdown', function()\n"
                                 "  local total = 0\n"
                                 "  for _, v in pairs(drops) do total = total + (v or 0) end\n"
                                 "  io.write('dropped pictures: ' .. total .. '\\n')\n"
                                 "  io.flush()\n"
                                 "end)\n";
        peers.push_back({"mpv",
                         [stream, script](int index) {
                             const std::string geometry = std::to_string(kWindowWidth) + "x" +
                                                          std::to_string(kWindowHeight) + "+" +
                                                          std::to_string(Windows::X(index)) + "+" +
                                                          std::to_string(Windows::Y(index));
                             return std::vector<std::string>{"mpv",
                                                             "--no-config",
                                                             "--no-audio",
                                                             "--vo=x11",
                                                             "--hwdec=no",
                                                             "--vd-lavc-threads=1",
                                                             "--fps=25",
                                                             "--geometry=" + geometry,
                                                             "--really-quiet",
                                                             "--script=" + script,
                                                             stream};
                         },
                         [](const std::string &output) {
                             const std::string text = ReadWhole(output);
                             const size_t at = text.find("dropped pictures: ");
                             return at == std::string::npos ? -1
                                                            : std::atoi(text.c_str() + at + 18);
                         }});
    }
    if (Installed("gst-launch-1.0")) {
        // With -m the sink's quality messages are printed: it posts one for each late picture
        // it drops.
        peers.push_back({"GStreamer",
                         [stream](int) {
                             return std::vector<std::string>{"gst-launch-1.0",
                                                             "-m",
                                                             "filesrc",
                                                             "location=" + stream,
                                                             "!",
                                                             "h264parse",
                                                             "!",
                                                             "avdec_h264",
                                                             "max-threads=1",
                                                             "!",
                                                             "videoconvert",
                                                             "!",
                                                             "videoscale",
                                                             "!",
                                                             "video/x-raw,width=640,height=360",
                                                             "!",
                                                             "ximagesink"};
                         },
                         [](const std::string &output) {
                             const std::string text = ReadWhole(output);
                             if (text.find("EOS") == std::string::npos)
                                 return -1;
                             return CountOccurrences(text, "(qos)");
                         }});
    }
    return peers;
}

// `count` copies of the peer at once, the ffmpeg runs beside them.
PlayersResult RunPeerPlayers(const PeerPlayer &peerPlayer, int count, double streamSeconds,
                             PeerRuns &peer, const bench::TempFolder &folder) {
    PlayersResult result;
    std::vector<std::pair<pid_t, std::string>> children;
    peer.Start();
    for (int i = 0; i < count; ++i) {
        const std::string output = folder.File("peer" + std::to_string(i) + ".txt");
        const pid_t pid = bench::Spawn(peerPlayer.command(i), output);
        if (pid > 0)
            children.emplace_back(pid, output);
    }
    double cpu = 0;
    bool ok = int(children.size()) == count;
    for (const auto &[pid, output] : children) {
        int status = 0;
        rusage usage{};
        ok = wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0 && ok;
        cpu += bench::CpuSeconds(usage);
        const int dropped = peerPlayer.dropped(output);
        ok = ok && dropped >= 0;
        result.dropped += std::max(dropped, 0);
    }
    peer.Finish();
    result.ok = ok;
    result.cpuPerStreamSecond = cpu / streamSeconds / count;
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--x11] [--seconds=S] [--players=1,4,8,16] [--rounds=R]\n",
                     argv[0]);
        return 2;
    }
    bench::TempFolder folder;
    if (!folder.Ok())
        return 1;
    Windows windows;
    if (options.x11 && !windows.UseX11()) {
        std::fprintf(stderr, "no X server at DISPLAY, and Xvfb could not be started\n");
        return 1;
    }
    const std::string stream = folder.File("camera_1080p.h264");
    const std::string source = "testsrc2=size=1920x1080:rate=25,noise=alls=12:allf=t+u:all_seed=11";
    if (!bench::RunFfmpeg({"-f",       "lavfi",    "-i",
                           source,     "-t",       std::to_string(options.seconds),
                           "-pix_fmt", "yuv420p",  "-c:v",
                           "libx264",  "-preset",  "veryfast",
                           "-bf",      "0",        "-g",
                           "50",       "-b:v",     "10M",
                           "-maxrate", "10M",      "-bufsize",
                           "10M",      "-threads", "4",
                           "-f",       "h264",     "-y",
                           stream})
             .ok) {
        std::fprintf(stderr, "the ffmpeg tool could not make the stream\n");
        return 1;
    }
    const std::vector<bench::AccessUnit> units = bench::ReadAccessUnits(stream);
    if (units.empty())
        return 1;
    const double streamSeconds = double(units.size()) / kRate;
    size_t bytes = 0;
    for (const auto &u : units)
        bytes += u.bytes.size();
    std::printf("stream: 1920x1080 H.264, %zu pictures (%.0f s), %.1f Mbit/s; windows: %s\n",
                units.size(), streamSeconds, double(bytes) * 8 / streamSeconds / 1e6,
                windows.X11() ? "X11" : "memory");

    const std::vector<std::string> decodeAndScale = {
        "-threads", "1", "-filter_threads", "1", "-i", stream, "-vf", "scale=640:360", "-f",
        "null",     "-"};
    const std::vector<std::string> decodeOnly = {"-threads", "1", "-i", stream, "-f", "null", "-"};
    const Floor floor = MeasureFloor(units);
    std::printf("in this process, one thread: libavcodec decode %.4f CPU s per stream s; decode, "
                "copy and show into a 640x360 memory window %.4f\n",
                floor.decode, floor.decodeCopyShow);
    const std::vector<PeerPlayer> peers =
        windows.X11() ? PeerPlayers(stream, folder) : std::vector<PeerPlayer>{};
    std::printf("each row: the ffmpeg tool's figures from runs made while those players played\n");
    std::printf("%5s %-9s %7s %14s %10s %10s %12s %12s %10s %7s %7s %7s %7s\n", "round", "player",
                "players", "CPU s/stream s", "ff scale", "ff decode", "vs ff scale", "vs ff decode",
                "vs in-proc", "fed", "drawn", "dropped", "refused");
    // Each player's results by kind and count, over the rounds.
    std::map<std::pair<std::string, int>, std::vector<PlayersResult>> all;
    auto print = [&](const char *round, const std::string &name, int count,
                     const PlayersResult &r) {
        std::printf("%5s %-9s %7d %14.4f %10.4f %10.4f %12.3f %12.3f %10.3f", round, name.c_str(),
                    count, r.cpuPerStreamSecond, r.peerScale, r.peerDecode, r.Ratio(),
                    r.cpuPerStreamSecond / r.peerDecode,
                    r.cpuPerStreamSecond / floor.decodeCopyShow);
        if (name == "qkplayer")
            std::printf(" %7d %7d %7d %7d\n", r.fed, r.drawn, r.dropped, r.refused);
        else
            std::printf(" %7s %7s %7d %7s\n", "", "", r.dropped, "");
        std::fflush(stdout);
    };
    for (int round = 1; round <= options.rounds; ++round) {
        const std::string roundName = std::to_string(round);
        for (int count : options.players) {
            auto measure = [&](const std::string &name, const auto &run) {
                PeerRuns peer(decodeAndScale, decodeOnly);
                PlayersResult r = run(peer);
                if (!r.ok || peer.Failed())
                    return false;
                r.peerScale = peer.DecodeAndScale(streamSeconds);
                r.peerDecode = peer.DecodeOnly(streamSeconds);
                if (r.peerScale <= 0 || r.peerDecode <= 0)
                    return false;
                print(roundName.c_str(), name, count, r);
                all[{name, count}].push_back(r);
                return true;
            };
            if (!measure("qkplayer",
                         [&](PeerRuns &peer) { return RunPlayers(count, units, peer, windows); })) {
                std::fprintf(stderr, "%d players could not play, or the ffmpeg tool failed\n",
                             count);
                return 1;
            }
            for (const PeerPlayer &p : peers)
                if (!measure(p.name, [&](PeerRuns &peer) {
                        return RunPeerPlayers(p, count, streamSeconds, peer, folder);
                    }))
                    std::fprintf(stderr, "%d x %s failed to play the stream\n", count,
                                 p.name.c_str());
        }
    }
    if (options.rounds > 1) {
        std::printf("median of %d rounds (drawn: the fewest in a round, dropped: the most)\n",
                    options.rounds);
        std::vector<std::string> names = {"qkplayer"};
        for (const PeerPlayer &p : peers)
            names.push_back(p.name);
        for (int count : options.players) {
            for (const std::string &name : names) {
                const auto found = all.find({name, count});
                if (found == all.end())
                    continue;
                const std::vector<PlayersResult> &results = found->second;
                std::vector<double> cpu, scale, decode;
                PlayersResult median;
                median.drawn = results.front().drawn;
                for (const PlayersResult &r : results) {
                    cpu.push_back(r.cpuPerStreamSecond);
                    scale.push_back(r.Ratio());
                    decode.push_back(r.cpuPerStreamSecond / r.peerDecode);
                    median.fed = std::max(median.fed, r.fed);
                    median.drawn = std::min(median.drawn, r.drawn);
                    median.dropped = std::max(median.dropped, r.dropped);
                    median.refused = std::max(median.refused, r.refused);
                }
                // Printed through the same row: the peer figures are those the medians imply.
                median.cpuPerStreamSecond = Median(cpu);
                median.peerScale = median.cpuPerStreamSecond / Median(scale);
                median.peerDecode = median.cpuPerStreamSecond / Median(decode);
                print("med", name, count, median);
            }
        }
    }
    std::printf("goal: CPU per stream second at most 1.1 x ffmpeg's decode + scale; no pictures "
                "dropped at 8 and 16 players\n");
    return 0;
}
