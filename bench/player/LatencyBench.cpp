// Latency of a live fed picture: a 1280x720 25 fps H.264 stream whose pictures carry their number
// (ten black or white blocks across the top, one bit each) is fed in real time through
// QK_InputData into a player that plays into a 640x360 in-memory window; a watcher thread reads
// the number back from the window every 0.2 ms. Prints the median, 90th percentile and worst
// time from QK_InputData to the picture in the window, beside libavcodec's decode time per
// picture of the same stream (goal: median under half a frame interval plus the decode time,
// worst under one interval plus the decode time).
//
//   latency_bench [--seconds=S]
#include <atomic>
#include <thread>

#include "PlayerBenchSupport.h"
#include "platform/MemoryWindows.h"

namespace {

constexpr int kRate = 25;
constexpr double kIntervalMs = 1000.0 / kRate;
constexpr int kWindowWidth = 640, kWindowHeight = 360;
constexpr int kBits = 10;            // blocks of 128 pixels across the 1280 of the picture
constexpr int kWarmUpPictures = 10;  // the display is made on the first picture

// The number the blocks of the window show, or -1 when a block is neither dark nor light.
int ReadNumber(HWND window) {
    int number = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const uint32_t pixel =
            qk::MemoryWindowPixel(window, (bit * 128 + 64) * kWindowWidth / 1280, 45);
        const int green = int((pixel >> 8) & 0xFF);
        if (green > 96 && green < 160)
            return -1;
        if (green >= 160)
            number |= 1 << bit;
    }
    return number;
}

double Ms(bench::Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char **argv) {
    int seconds = 10;
    if (argc == 2 && std::string(argv[1]).rfind("--seconds=", 0) == 0)
        seconds = std::atoi(argv[1] + 10);
    if (argc > 2 || seconds <= 0 || seconds * kRate >= (1 << kBits)) {
        std::fprintf(stderr, "usage: %s [--seconds=S] (S at most 40)\n", argv[0]);
        return 2;
    }
    bench::TempFolder folder;
    if (!folder.Ok())
        return 1;
    // Picture n: bit b of n as a black (16) or white (235) block of the top 180 rows at
    // x = 128 b; below, testsrc2 with noise.
    const std::string stream = folder.File("numbered_720p.h264");
    const std::string source =
        "testsrc2=size=1280x720:rate=25,noise=alls=12:allf=t+u:all_seed=3,"
        "geq=lum='if(lt(Y,180),if(mod(floor(N/pow(2,floor(X/128))),2),235,16),p(X,Y))'"
        ":cb='if(lt(Y,90),128,p(X,Y))':cr='if(lt(Y,90),128,p(X,Y))'";
    if (!bench::RunFfmpeg({"-f",
                           "lavfi",
                           "-i",
                           source,
                           "-t",
                           std::to_string(seconds),
                           "-filter_threads",
                           "4",
                           "-pix_fmt",
                           "yuv420p",
                           "-c:v",
                           "libx264",
                           "-preset",
                           "veryfast",
                           "-tune",
                           "zerolatency",
                           "-bf",
                           "0",
                           "-g",
                           "50",
                           "-b:v",
                           "4M",
                           "-threads",
                           "4",
                           "-f",
                           "h264",
                           "-y",
                           stream})
             .ok) {
        std::fprintf(stderr, "the ffmpeg tool could not make the stream\n");
        return 1;
    }
    const std::vector<bench::AccessUnit> units = bench::ReadAccessUnits(stream);
    if (units.size() <= size_t(kWarmUpPictures))
        return 1;
    const double decodeMs = bench::DecodeMsPerPicture(units);

    const HWND window = qk::CreateMemoryWindow(kWindowWidth, kWindowHeight);
    QK_HANDLE player = nullptr;
    const StreamFrameInfo info = bench::H264StreamInfo(1280, 720, kRate, 0);
    if (QK_OpenStream(&info, &player) != 0 || QK_Play(player, window) != 0) {
        std::fprintf(stderr, "the player did not open\n");
        return 1;
    }

    const size_t count = units.size();
    std::vector<bench::Clock::time_point> fedAt(count), shownAt(count);
    std::vector<std::atomic<bool>> fed(count);
    std::atomic<bool> done{false};
    // A number counts once two reads 0.2 ms apart agree on it (a read may fall into a draw);
    // its time is the first of the two.
    std::thread watcher([&] {
        int candidate = -1;
        bench::Clock::time_point candidateAt;
        while (!done.load()) {
            const auto now = bench::Clock::now();
            const int number = ReadNumber(window);
            if (number >= 0 && size_t(number) < count && number == candidate &&
                fed[size_t(number)].load() && shownAt[size_t(number)] == bench::Clock::time_point())
                shownAt[size_t(number)] = candidateAt;
            if (number != candidate) {
                candidate = number;
                candidateAt = now;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto start = bench::Clock::now() + std::chrono::milliseconds(100);
    int refused = 0;
    for (size_t k = 0; k < count; ++k) {
        std::this_thread::sleep_until(start + k * std::chrono::microseconds(40000));
        fedAt[k] = bench::Clock::now();
        fed[k] = true;
        if (bench::Feed(player, units[k], uint32_t(k * 40)) != 1)
            ++refused;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    done = true;
    watcher.join();
    QK_CloseStream(player);
    qk::DestroyMemoryWindow(window);

    std::vector<double> latencies;
    int missed = 0;
    for (size_t k = kWarmUpPictures; k < count; ++k) {
        if (shownAt[k] == bench::Clock::time_point())
            ++missed;
        else
            latencies.push_back(Ms(shownAt[k] - fedAt[k]));
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = bench::Quantile(latencies, 0.5);
    const double p90 = bench::Quantile(latencies, 0.9);
    const double worst = latencies.empty() ? 0 : latencies.back();
    std::printf("fed 1280x720 H.264 at 25 fps, %zu pictures (first %d not counted), %d not seen "
                "in the window, %d refused\n",
                count, kWarmUpPictures, missed, refused);
    std::printf("QK_InputData to window: median %.2f ms, 90th percentile %.2f ms, worst %.2f ms; "
                "libavcodec decode %.2f ms per picture\n",
                median, p90, worst, decodeMs);
    std::printf("goal: median < %.2f ms (half an interval + decode): %s; worst < %.2f ms (an "
                "interval + decode): %s\n",
                kIntervalMs / 2 + decodeMs, median < kIntervalMs / 2 + decodeMs ? "met" : "MISSED",
                kIntervalMs + decodeMs, worst < kIntervalMs + decodeMs ? "met" : "MISSED");
    return 0;
}
