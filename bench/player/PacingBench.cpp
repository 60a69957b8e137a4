// Pacing of a 25 fps file: an H.264 AVI file played through the player interface into an
// in-memory window, the time of each shown picture taken in the draw callback. Prints the shown
// rate and the spread of the interval between pictures (goal: the rate within 3 percent of 25),
// beside the same figures of a bare thread that sleeps until each 40 ms tick on this machine in
// the same run.
//
//   pacing_bench [--seconds=S]
#include <atomic>
#include <cmath>
#include <thread>

#include "PlayerBenchSupport.h"
#include "platform/MemoryWindows.h"

namespace {

constexpr int kRate = 25;
constexpr int kSkipPictures = 5;  // the start, while the display is made

struct Shows {
    std::vector<bench::Clock::time_point> at;
    std::atomic<size_t> count{0};
    std::atomic<bool> ended{false};
};

void QK_CALL RecordShow(QK_HANDLE, QK_HDC, void *user) {
    auto *shows = static_cast<Shows *>(user);
    const size_t n = shows->count.load();
    if (n < shows->at.size()) {
        shows->at[n] = bench::Clock::now();
        shows->count = n + 1;
    }
}

void QK_CALL RecordEnd(QK_HANDLE, int message, const char *, void *user) {
    if (message == PLAYER_MSG_END_OF_FILE)
        static_cast<Shows *>(user)->ended = true;
}

struct Spread {
    double rate = 0, meanMs = 0, deviationMs = 0, minMs = 0, p10Ms = 0, p90Ms = 0, maxMs = 0;
};

Spread SpreadOf(const std::vector<bench::Clock::time_point> &times) {
    Spread s;
    if (times.size() < 3)
        return s;
    std::vector<double> intervals;
    for (size_t i = 1; i < times.size(); ++i)
        intervals.push_back(
            std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    double sum = 0, squares = 0;
    for (double v : intervals)
        sum += v;
    s.meanMs = sum / double(intervals.size());
    for (double v : intervals)
        squares += (v - s.meanMs) * (v - s.meanMs);
    s.deviationMs = std::sqrt(squares / double(intervals.size()));
    s.rate = 1000.0 / s.meanMs;
    std::sort(intervals.begin(), intervals.end());
    s.minMs = intervals.front();
    s.p10Ms = bench::Quantile(intervals, 0.1);
    s.p90Ms = bench::Quantile(intervals, 0.9);
    s.maxMs = intervals.back();
    return s;
}

void PrintSpread(const char *what, const Spread &s, size_t pictures) {
    std::printf(
        "%-28s %5zu pictures: %.3f per s (%+.2f %%); interval mean %.2f ms, deviation %.2f, "
        "min %.2f, 10%% %.2f, 90%% %.2f, max %.2f\n",
        what, pictures, s.rate, (s.rate / kRate - 1) * 100, s.meanMs, s.deviationMs, s.minMs,
        s.p10Ms, s.p90Ms, s.maxMs);
}

}  // namespace

int main(int argc, char **argv) {
    int seconds = 10;
    if (argc == 2 && std::string(argv[1]).rfind("--seconds=", 0) == 0)
        seconds = std::atoi(argv[1] + 10);
    if (argc > 2 || seconds <= 0) {
        std::fprintf(stderr, "usage: %s [--seconds=S]\n", argv[0]);
        return 2;
    }
    bench::TempFolder folder;
    if (!folder.Ok())
        return 1;
    const std::string file = folder.File("paced_25fps.avi");
    if (!bench::RunFfmpeg({"-f",       "lavfi",
                           "-i",       "testsrc2=size=640x360:rate=25",
                           "-t",       std::to_string(seconds),
                           "-pix_fmt", "yuv420p",
                           "-c:v",     "libx264",
                           "-preset",  "veryfast",
                           "-g",       "25",
                           "-threads", "2",
                           "-f",       "avi",
                           "-y",       file})
             .ok) {
        std::fprintf(stderr, "the ffmpeg tool could not make the file\n");
        return 1;
    }
    const size_t pictures = size_t(seconds) * kRate;

    // The machine's own pacing: a thread that sleeps until each tick, in the same run.
    std::vector<bench::Clock::time_point> ticks(pictures);
    std::thread ticker([&] {
        const auto start = bench::Clock::now();
        for (size_t k = 0; k < ticks.size(); ++k) {
            std::this_thread::sleep_until(start + k * std::chrono::microseconds(1000000 / kRate));
            ticks[k] = bench::Clock::now();
        }
    });

    Shows shows;
    shows.at.resize(pictures + 16);
    const HWND window = qk::CreateMemoryWindow(640, 360);
    QK_HANDLE player = nullptr;
    if (QK_OpenRecFile(file.c_str(), &player) != 0) {
        std::fprintf(stderr, "the player did not open the file\n");
        return 1;
    }
    QK_SetDrawCallBack(player, RecordShow, &shows);
    QK_SetMSGCallBack(player, RecordEnd, &shows);
    QK_Play(player, window);
    const auto limit = bench::Clock::now() + std::chrono::seconds(seconds + 5);
    while (!shows.ended.load() && bench::Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The ring still holds the last pictures when the end is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    QK_CloseRecFile(player);
    qk::DestroyMemoryWindow(window);
    ticker.join();

    const size_t shown = shows.count.load();
    if (shown <= size_t(kSkipPictures) + 2) {
        std::fprintf(stderr, "only %zu pictures shown\n", shown);
        return 1;
    }
    // The last pictures come out of the ring after the end; the pictures after the first few
    // and up to the last one count.
    const std::vector<bench::Clock::time_point> played(shows.at.begin() + kSkipPictures,
                                                       shows.at.begin() + long(shown));
    const Spread player25 = SpreadOf(played);
    PrintSpread("player, 25 fps AVI file:", player25, shown);
    PrintSpread("sleep_until each 40 ms tick:", SpreadOf(ticks), ticks.size());
    std::printf("goal: shown rate within 3 %% of 25: %s\n",
                std::fabs(player25.rate / kRate - 1) <= 0.03 ? "met" : "MISSED");
    return 0;
}
