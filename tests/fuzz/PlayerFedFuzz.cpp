// Fuzzes a player fed as a live stream: the input (FedStreamInput.h) gives the header the stream
// is opened with and the frames fed to it; each frame's control byte also picks a playback call
// made before it is fed (seek, pause, one by one, speed, play without a window, stop). The
// decode callback reads every byte of the planes and PCM it is handed, so that a buffer shorter
// than it is said to be shows as an over-read. The run waits a bounded time for the fed frames
// to be decoded, then closes the player.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "qk_player.h"
#include "tests/fuzz/DecodedFrameReader.h"
#include "tests/fuzz/FedStreamInput.h"

namespace {

constexpr auto kDrainLimit = std::chrono::milliseconds(200);

void QK_CALL TouchFrame(QK_HANDLE, uint8_t *p0, uint8_t *p1, uint8_t *p2, int stride0, int stride1,
                        const DecodeFrameInfo *info, void *) {
    fuzz_frames::ReadDecodedFrame(p0, p1, p2, stride0, stride1, info);
}

// The playback call a frame's control byte asks for before the frame is fed.
void Control(QK_HANDLE player, uint8_t control, const StreamFrameInfo &frame) {
    const int argument = int(frame.timestamp & 0xff);
    switch (control >> 2 & 15) {
    case 1: QK_SetPlayTime(player, argument - 8); break;
    case 2: QK_Pause(player, argument & 1); break;
    case 3: QK_OneByOne(player); break;
    case 4: QK_SetSpeed(player, argument % 9 - 4); break;
    case 5: QK_Play(player, 0); break;
    case 6: QK_Stop(player); break;
    case 7: QK_SetStreamInfo(player, &frame); break;
    default: break;
    }
}

// Waits until the fed frames are taken by the decoder, at most kDrainLimit.
void Drain(QK_HANDLE player) {
    const auto end = std::chrono::steady_clock::now() + kDrainLimit;
    int limit = 0;
    int queued = 0;
    while (QK_GetVideoBufferInfo(player, &limit, &queued, nullptr) == 0 && queued > 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// The first byte: bit 0 lets the demuxer cut the fed bytes, bit 1 drops pictures when the
// picture queue is full, bit 2 plays without a window from the start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t options = data[0];
    fed_stream::Reader reader(data + 1, size - 1);
    StreamFrameInfo open;
    if (!reader.OpenHeader(&open))
        return 0;
    open.streamFlags = uint16_t((options & 1 ? QK_STREAM_FLAG_DEMUXER : 0) |
                                (options & 2 ? QK_STREAM_FLAG_DROP_WHEN_FULL : 0));
    QK_HANDLE player = nullptr;
    if (QK_OpenStream(&open, &player) != 0)
        return 0;
    QK_SetDecodeCallBack(player, &TouchFrame, nullptr);
    if (options & 4)
        QK_Play(player, 0);
    StreamFrameInfo frame;
    uint8_t control;
    const uint8_t *payload;
    int length;
    while (reader.Frame(open, &frame, &control, &payload, &length)) {
        Control(player, control, frame);
        const int result = QK_InputData(player, payload, length, &frame);
        if (result != 1 && result != -8 && result != -1)
            __builtin_trap();
    }
    Drain(player);
    if (QK_CloseStream(player) != 0)
        __builtin_trap();
    return 0;
}
