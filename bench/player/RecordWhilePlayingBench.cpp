// The CPU that recordings add to a player decoding a 1920x1080 H.264 file: the file is read
// through the decode callback (decoding speed, no display) with no recording, with recording 1,
// and with both recordings, each from the first picture; process CPU time of each run (median of
// five). Prints the added CPU per recording as a percentage of the playback's (goal: at most 5).
//
//   record_while_playing_bench [file.avi]   the built-in 1080p file by default

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qk_player.h"

namespace {

constexpr int kRuns = 5;
std::atomic<int> g_pictures{0};

void QK_CALL CountPictures(QK_HANDLE, uint8_t *, uint8_t *, uint8_t *, int, int,
                           const DecodeFrameInfo *info, void *) {
    if (info->kind == DECODE_FRAME_PICTURE)
        ++g_pictures;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of one read of the whole file with `recordings` recordings; -1 on failure.
double Run(const std::string &file, int recordings, int *pictures) {
    g_pictures = 0;
    const double start = ProcessCpuSeconds();
    QK_HANDLE h = nullptr;
    if (QK_OpenRecFile(file.c_str(), &h) != 0)
        return -1;
    int total = 0;
    QK_GetFileTotalTime(h, &total);
    const std::string base = "/tmp/record_bench_" + std::to_string(getpid());
    if (recordings >= 1 && QK_StartRecord(h, (base + "_1.avi").c_str(), 0) != 0)
        return -1;
    if (recordings >= 2 && QK_StartRecordAnother(h, (base + "_2.avi").c_str(), 0) != 0)
        return -1;
    QK_SetDecodeCallBack(h, &CountPictures, nullptr);
    // The end of the file: no picture for a while.
    int last = -1;
    for (int still = 0; still < 20; still = g_pictures.load() == last ? still + 1 : 0) {
        last = g_pictures.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (recordings >= 1)
        QK_StopRecord(h);
    if (recordings >= 2)
        QK_StopRecordAnother(h);
    QK_CloseRecFile(h);
    const double cpu = ProcessCpuSeconds() - start;
    std::remove((base + "_1.avi").c_str());
    std::remove((base + "_2.avi").c_str());
    *pictures = last;
    return cpu;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string file =
        argc > 1 ? argv[1] : std::string(RECORD_BENCH_DIR) + "/record_bench_1080p.avi";
    double median[3];
    int pictures = 0;
    for (int recordings = 0; recordings <= 2; ++recordings) {
        std::vector<double> runs;
        for (int i = 0; i < kRuns; ++i) {
            const double cpu = Run(file, recordings, &pictures);
            if (cpu < 0) {
                std::fprintf(stderr, "run with %d recordings failed\n", recordings);
                return 1;
            }
            runs.push_back(cpu);
        }
        std::sort(runs.begin(), runs.end());
        median[recordings] = runs[kRuns / 2];
        std::printf("%d recording(s): %.3f s CPU for %d pictures\n", recordings, median[recordings],
                    pictures);
    }
    const double perRecording1 = (median[1] - median[0]) / median[0] * 100;
    const double perRecording2 = (median[2] - median[0]) / 2 / median[0] * 100;
    std::printf("added CPU per recording: %.2f %% (one), %.2f %% (each of two); goal <= 5 %%\n",
                perRecording1, perRecording2);
    return 0;
}
