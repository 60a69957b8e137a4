// Talk-back capture cost: the CPU time of the capture and encode threads together while a G.711
// capture runs through ALSA (the default capture device routed to ALSA's null device, paced by
// the clock), beside the CPU time of a bare capture of the same format that codes nothing.
//
//   capture_bench [seconds]
#include <alsa/asoundlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "qk_player.h"
#include "sound/SoundInput.h"

namespace {

double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

std::string ConfigureAlsa() {
    char pattern[] = "/tmp/qk-capture-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const std::string dir = pattern;
    std::ofstream(dir + "/asoundrc")
        << "pcm.!default { type asym playback.pcm \"null\" capture.pcm \"null\" }\n";
    const std::string path = std::string(snd_config_topdir()) + "/alsa.conf:" + dir + "/asoundrc";
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    return dir;
}

std::atomic<long> g_blocks{0};
std::atomic<long> g_bytes{0};

void QK_CALL CountBlock(QK_HANDLE, const void *, int length, int, void *) {
    ++g_blocks;
    g_bytes += length;
}

int QK_CALL CountCapture(const uint8_t *, int length, void *) {
    g_bytes += length;
    return 0;
}

// CPU seconds of every thread but this one (which only sleeps) while `run` captures.
template <typename Run> double OtherThreadsCpu(Run run) {
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double self0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    run();
    return (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) -
           (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - self0);
}

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string dir = ConfigureAlsa();

    QK_HANDLE capture = nullptr;
    int failures = 0;
    const double g711 = OtherThreadsCpu([&] {
        if (QK_OpenCaptureSound(&capture, STREAM_AUDIO_G711A, 8000, 16, 1) != 0 ||
            QK_SetAVDataCallBack(capture, &CountBlock, nullptr) != 0 ||
            QK_StartCaptureSound(capture) != 0) {
            ++failures;
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        QK_CloseCaptureSound(capture);
    });
    const long blocks = g_blocks.load();
    const long g711Bytes = g_bytes.exchange(0);

    const double bare = OtherThreadsCpu([&] {
        CSoundInput input;
        if (input.Open(8000, 16, 1) != 0) {
            ++failures;
            return;
        }
        input.SetDataCallback(&CountCapture, nullptr);
        if (input.Start() != 0) {
            ++failures;
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        input.Capture()->Teardown();
    });
    std::filesystem::remove_all(dir);
    if (failures) {
        std::fprintf(stderr, "capture_bench: the capture did not start\n");
        return 1;
    }
    std::printf("talk-back G.711 capture, %d s: %ld packets (%ld bytes) to the host\n", seconds,
                blocks, g711Bytes);
    std::printf("  capture + encode threads: %.3f %% of a core\n", 100.0 * g711 / seconds);
    std::printf("  bare capture thread:      %.3f %% of a core\n", 100.0 * bare / seconds);
    std::printf("  coding and handing on:    %.3f %% of a core (target: total under 0.5 %%)\n",
                100.0 * (g711 - bare) / seconds);
    return 0;
}
