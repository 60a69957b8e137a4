// A host for the tests of sound devices that stall or are missing (AlsaSoundTest.cpp runs it
// with ALSA routed by a configuration of its own): plays a recorded file with sound to its end
// while it captures talk-back sound, closes both and returns from main, so that the test sees the
// process exit. Prints the pictures decoded and how long each close took.
//   stalled_device_host <file.avi>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "qk_player.h"

namespace {

std::atomic<int> g_pictures{0};
std::atomic<bool> g_ended{false};

void QK_CALL OnDecode(QK_HANDLE, uint8_t *, uint8_t *, uint8_t *, int, int,
                      const DecodeFrameInfo *info, void *) {
    if (info && info->kind == 0)
        ++g_pictures;
}

void QK_CALL OnMessage(QK_HANDLE, int message, const char *, void *) {
    if (message == PLAYER_MSG_END_OF_FILE)
        g_ended = true;
}

// Runs `close` and prints how long it took.
void Timed(const char *what, const std::function<void()> &close) {
    const auto start = std::chrono::steady_clock::now();
    close();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::printf("%s took %lld ms\n", what, static_cast<long long>(ms));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file.avi>\n", argv[0]);
        return 2;
    }
    QK_HANDLE player = nullptr;
    if (QK_OpenRecFile(argv[1], &player) != 0)
        return 1;
    QK_SetDecodeCallBack(player, &OnDecode, nullptr);
    QK_SetMSGCallBack(player, &OnMessage, nullptr);
    QK_OpenSound(player);
    if (QK_Play(player, 0) != 0)
        return 1;
    // Capture may find no device; the player plays on all the same.
    QK_HANDLE capture = nullptr;
    if (QK_OpenCaptureSound(&capture, STREAM_AUDIO_PCM16, 8000, 16, 1) == 0)
        std::printf("capture started: %d\n", QK_StartCaptureSound(capture) == 0);
    for (int i = 0; i < 600 && !g_ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (capture)
        Timed("capture close", [&] {
            QK_StopCaptureSound(capture);
            QK_CloseCaptureSound(capture);
        });
    Timed("player close", [&] {
        QK_CloseSound(player);
        QK_CloseRecFile(player);
    });
    std::printf("pictures %d, end of file %d\n", g_pictures.load(), g_ended.load());
    return g_ended ? 0 : 3;
}
