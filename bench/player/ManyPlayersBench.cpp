// Many players at once: N fed 1920x1080 25 fps H.264 camera streams (testsrc2 with temporal
// noise, about 10 Mbit/s), each fed in real time by a host thread of its own and played through
// the player interface into its own 640x360 in-memory window. Prints the CPU seconds per stream
// second per player (this process, every thread) against the ffmpeg tool's single-threaded
// decode and scale to 640x360 of the same stream (ratio, goal at most 1.1) and its bare decode,
// both run again and again while the players play so that they meet the same load of the
// machine; beside them the ratio to the same decode, copy and show done here on one thread
// without pacing; and the pictures each N dropped (goal: none at 8 and 16 players).
//
//   many_players_bench [--seconds=S] [--players=1,4,8,16]
#include <atomic>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include <time.h>

#include "PlayerBenchSupport.h"
#include "display/DirectDraw.h"
#include "display/Yv12Picture.h"
#include "platform/MemoryWindows.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kRate = 25;
constexpr int kWindowWidth = 640, kWindowHeight = 360;
constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / kRate);

struct Options {
    int seconds = 10;
    std::vector<int> players = {1, 4, 8, 16};
};

bool ParseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0) {
            options.seconds = std::atoi(arg.c_str() + 10);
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
    return options.seconds > 0 && !options.players.empty();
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

struct PlayersResult {
    double cpuPerStreamSecond = 0;  // per player
    double peerScale = 0, peerDecode = 0;
    int fed = 0, drawn = 0, dropped = 0, refused = 0;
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

PlayersResult RunPlayers(int count, const std::vector<bench::AccessUnit> &units, PeerRuns &peer) {
    std::vector<std::unique_ptr<Camera>> cameras;
    const StreamFrameInfo info =
        bench::H264StreamInfo(kWidth, kHeight, kRate, QK_STREAM_FLAG_DROP_WHEN_FULL);
    for (int i = 0; i < count; ++i) {
        auto camera = std::make_unique<Camera>();
        camera->window = qk::CreateMemoryWindow(kWindowWidth, kWindowHeight);
        if (QK_OpenStream(&info, &camera->player) != 0)
            return {};
        QK_SetDrawCallBack(camera->player, CountDraw, camera.get());
        QK_Play(camera->player, camera->window);
        cameras.push_back(std::move(camera));
    }
    // The cameras' frames do not arrive in step: each starts a fraction of an interval later.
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

    PlayersResult result;
    for (const auto &c : cameras) {
        result.fed += c->accepted + c->refused;
        result.drawn += c->drawn.load();
        result.refused += c->refused;
        result.dropped += c->accepted - c->drawn.load();
        QK_CloseStream(c->player);
        qk::DestroyMemoryWindow(c->window);
    }
    const double streamSeconds = double(units.size()) / kRate;
    result.cpuPerStreamSecond = cpu / streamSeconds / count;
    result.peerScale = peer.DecodeAndScale(streamSeconds);
    result.peerDecode = peer.DecodeOnly(streamSeconds);
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--seconds=S] [--players=1,4,8,16]\n", argv[0]);
        return 2;
    }
    bench::TempFolder folder;
    if (!folder.Ok())
        return 1;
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
    std::printf("stream: 1920x1080 H.264, %zu pictures (%.0f s), %.1f Mbit/s\n", units.size(),
                streamSeconds, double(bytes) * 8 / streamSeconds / 1e6);

    const std::vector<std::string> decodeAndScale = {
        "-threads", "1", "-filter_threads", "1", "-i", stream, "-vf", "scale=640:360", "-f",
        "null",     "-"};
    const std::vector<std::string> decodeOnly = {"-threads", "1", "-i", stream, "-f", "null", "-"};
    const Floor floor = MeasureFloor(units);
    std::printf("in this process, one thread: libavcodec decode %.4f CPU s per stream s; decode, "
                "copy and show into a 640x360 window %.4f\n",
                floor.decode, floor.decodeCopyShow);
    std::printf("each row: the ffmpeg tool's figures from runs made while those players played\n");
    std::printf("%8s %14s %10s %10s %12s %12s %12s %7s %7s %7s %7s\n", "players", "CPU s/stream s",
                "ff scale", "ff decode", "vs ff scale", "vs ff decode", "vs in-proc", "fed",
                "drawn", "dropped", "refused");
    for (int count : options.players) {
        PeerRuns peer(decodeAndScale, decodeOnly);
        const PlayersResult r = RunPlayers(count, units, peer);
        if (r.fed == 0) {
            std::fprintf(stderr, "%d players could not be opened\n", count);
            return 1;
        }
        if (peer.Failed() || r.peerScale <= 0 || r.peerDecode <= 0) {
            std::fprintf(stderr, "the ffmpeg tool failed on the stream\n");
            return 1;
        }
        const double ours = r.cpuPerStreamSecond;
        std::printf("%8d %14.4f %10.4f %10.4f %12.3f %12.3f %12.3f %7d %7d %7d %7d\n", count, ours,
                    r.peerScale, r.peerDecode, ours / r.peerScale, ours / r.peerDecode,
                    ours / floor.decodeCopyShow, r.fed, r.drawn, r.dropped, r.refused);
        std::fflush(stdout);
    }
    std::printf("goal: CPU per stream second at most 1.1 x ffmpeg's decode + scale; no pictures "
                "dropped at 8 and 16 players\n");
    return 0;
}
