// Fuzzes a player on a recorded file: the input's first three bytes choose the file name's
// extension (AVI, MP4, MPEG-TS, raw H.264), what the host does and two seek targets; the rest is
// written to a scratch file, which is snapshot, opened with QK_OpenRecFile, played (without a
// window) or only decoded, recorded, asked for a slice picture, sought twice (the second time
// possibly far past the end) and closed. No play time is negative or beyond the file's length,
// and the decode callback reads every byte it is handed.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>

#include "qk_player.h"
#include "tests/fuzz/DecodedFrameReader.h"

namespace {

constexpr const char *kExtensions[] = {".avi", ".mp4", ".ts", ".h264"};
// The longest wait for the end of the file after each seek.
constexpr auto kEndLimit = std::chrono::milliseconds(150);

void QK_CALL TouchFrame(QK_HANDLE, uint8_t *p0, uint8_t *p1, uint8_t *p2, int stride0, int stride1,
                        const DecodeFrameInfo *info, void *) {
    if (info && info->time < 0)
        __builtin_trap();
    fuzz_frames::ReadDecodedFrame(p0, p1, p2, stride0, stride1, info);
}

void QK_CALL CountEnds(QK_HANDLE, int message, const char *path, void *user) {
    if (message == PLAYER_MSG_END_OF_FILE) {
        if (path)
            __builtin_trap();
        static_cast<std::atomic<int> *>(user)->fetch_add(1);
    }
}

// The play time lies within 0 and the length (when the length is known).
void CheckPlayTime(QK_HANDLE player) {
    int total = 0, now = 0;
    if (QK_GetFileTotalTime(player, &total) != 0 || QK_GetPlayTime(player, &now) != 0)
        __builtin_trap();
    if (total < 0 || now < 0 || (total > 0 && now > total))
        __builtin_trap();
}

// Waits until one more end was told than `before`, at most kEndLimit.
void WaitForEnd(const std::atomic<int> &ends, int before) {
    const auto end = std::chrono::steady_clock::now() + kEndLimit;
    while (ends.load() <= before && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string ScratchPath(const char *ending) {
    return "/tmp/qk-player-file-fuzz-" + std::to_string(getpid()) + ending;
}

}  // namespace

// Byte 0: bits 0-1 the extension, bit 2 plays (window 0), bit 3 sets the decode callback, bit 4
// records, bit 5 asks for a slice picture, bit 6 takes a snapshot from the file first, bit 7
// makes the second seek go to INT_MAX seconds. Bytes 1 and 2: the seconds of the two seeks (the
// second times 1000).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t options = data[0];
    const int firstSeek = data[1];
    const int secondSeek = options & 0x80 ? INT_MAX : data[2] * 1000;
    const std::string path = ScratchPath(kExtensions[options & 3]);
    const std::string recording = ScratchPath("-recording.avi");
    const std::string jpg = ScratchPath("-snapshot.jpg");
    if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 3, 1, size - 3, file);
        std::fclose(file);
    } else {
        return 0;
    }
    if (options & 0x40) {
        const int result = QK_SnapshotFromFile(path.c_str(), jpg.c_str(), firstSeek, 0, 80);
        if (result != 0 && result != -1)
            __builtin_trap();
    }
    QK_HANDLE player = nullptr;
    if (QK_OpenRecFile(path.c_str(), &player) == 0) {
        std::atomic<int> ends{0};
        QK_SetMSGCallBack(player, &CountEnds, &ends);
        QK_SetSpeed(player, 3);
        if (options & 0x04)
            QK_Play(player, 0);
        if (options & 0x08)
            QK_SetDecodeCallBack(player, &TouchFrame, nullptr);
        if (options & 0x10)
            QK_StartRecord(player, recording.c_str(), 0);
        if (options & 0x20)
            QK_SetSliceImage(player, 0, firstSeek % 4);
        for (const int seconds : {firstSeek, secondSeek}) {
            const int before = ends.load();
            QK_SetPlayTime(player, seconds);
            CheckPlayTime(player);
            WaitForEnd(ends, before);
            CheckPlayTime(player);
        }
        QK_StopRecord(player);
        if (QK_CloseRecFile(player) != 0)
            __builtin_trap();
    }
    std::remove(path.c_str());
    std::remove(recording.c_str());
    std::remove(jpg.c_str());
    return 0;
}
