// The link between one player and its decoder: opens the decoder for a recorded file, a raw
// H.265 file or a fed live stream, runs the decode thread, which reads one frame after another
// and hands each to the player's FrameCallback, and at close stops the thread and releases the
// decoder. The channel reads as fast as the callback takes frames; the player paces it by
// refusing frames. A read that gives nothing is tried again after 10 ms; on a stream fed packet
// by packet, as soon as the next packet is queued.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "display/Yv12Picture.h"
#include "platform/Thread.h"
#include "qk_codec.h"

struct CodecHandle;
namespace BasicCodec {
class CBaseDecode;
class CCodecDataSource;
}  // namespace BasicCodec

// Called on the decode thread with the decoder's current frame (valid until the next read) and
// the channel's user value. 0 or 1: consumed, read the next frame at once; -10: end the decode
// thread; any other value (or a throw): offer the same frame again after 10 ms, without reading.
using FrameCallback = int (*)(CodecFrame *frame, void *user);

// Makes the decoder handle of an open record (QkInitCodec unless a test gives its own).
using CodecFactory = CodecHandle *(*)(const CodecOpenParam *param);

class CDecodeChannel {
public:
    static constexpr int kFrameConsumed = 0;
    static constexpr int kFrameDropped = 1;
    static constexpr int kEndThread = -10;
    static constexpr uint32_t kRetryMs = 10;
    // The longest wait of an empty fed stream for its next packet (a push or a close ends it).
    static constexpr uint32_t kArrivalWaitMs = 100;
    // The longest path an open takes; a longer one is refused (a cut path names another file).
    static constexpr size_t kMaxPathLength = 511;

    explicit CDecodeChannel(void *user, CodecFactory factory = nullptr);
    CDecodeChannel(const CDecodeChannel &) = delete;
    CDecodeChannel &operator=(const CDecodeChannel &) = delete;
    ~CDecodeChannel();

    // Opens once: -1 when the channel already has a decoder handle, for a null or too long
    // path, or when no decoder opens (the handle then stays until the close); else 0.
    int OpenFile(const char *path);
    int OpenH265File(const char *path);
    int OpenStream(int videoCode, int audioCode, int width, int height, int readMode);

    // Installs the callback and allows the decode thread to start.
    void SetFrameCallback(FrameCallback callback);

    // Seeks (files; live decoders do nothing and give 0) and, when that gives 0, makes sure
    // the decode thread runs: the first call after an open starts it, and a call after the
    // thread ended at the end of a file starts reading again. The decoder's result; -1 without
    // a decoder or when the thread could not be started.
    int SetPlayTime(int seconds);
    // Starts the decode thread when it is allowed and not running: 0 running, -1 not allowed,
    // closed or the thread could not be made.
    int EnsureThread();

    // Ends blocking reads and the decode thread and waits for it. Not from the decode thread
    // (false, nothing done). Later calls do nothing.
    bool Close();

    // Seeks to `seconds` (its result not looked at), reads on to the first picture, passing over
    // sound, and writes it as a JPEG of `quality` to jpgPath: 0, or -1 (null path, no decoder,
    // the end of the file, a lost connection or another frame kind before a picture, no picture
    // within the read bounds, or the JPEG not written). Not while the decode thread runs.
    int SnapshotFromFile(const char *jpgPath, int seconds, int quality);
    // The end of a file or of the connection it is read from.
    static bool IsEndOfInput(const CodecFrame *frame) {
        return frame->kind == FRAME_KIND_END_OF_FILE || frame->kind == FRAME_KIND_CONNECTION_RESET;
    }
    // Packs a decoded picture's planes (Y, U, V with their strides) into a Yv12Picture.
    static void CopyFramePlanes(Yv12Picture *destination, uint8_t *const planes[3],
                                const int strides[3], int width, int height);

    // The seeks that succeeded so far.
    uint64_t SeekCount() const { return seekCount_.load(); }
    bool IsDecodeThread() const { return decodeThreadId_.load() == std::this_thread::get_id(); }
    bool HasThread();
    CodecHandle *Handle() const { return handle_; }
    // Null without a handle or when the handle holds no decoder.
    BasicCodec::CBaseDecode *Decoder() const;
    int ReadMode() const { return readMode_; }

    // Bounds of a snapshot's search for its picture: reads (empty ones included) and clock time.
    static constexpr int kSnapshotReadLimit = 100000;
    static constexpr uint64_t kSnapshotTimeLimitMs = 10000;

private:
    void DecodeThread();
    const CodecFrame *ReadFirstPicture();
    int OpenWithRecord(const CodecOpenParam &param);
    int OpenPath(const char *path, int32_t fileVideoCodec);
    // Null also when the read threw.
    CodecFrame *ReadNextFrame();
    // The frame callback's answer; -1 (offer again) when it threw.
    int OfferFrame(CodecFrame *frame);
    // The queue of a stream fed packet by packet, which an empty read waits on; else null.
    BasicCodec::CCodecDataSource *FedQueue() const;
    // After the callback asked to end: true when the thread ends, false when a seek came since
    // `seeksBeforeRead` (the end of the file was left behind; reading goes on).
    bool EndUnlessSought(uint64_t seeksBeforeRead);

    void *const user_;
    const CodecFactory factory_;
    // Written by the opens on the owner's thread before the decode thread starts.
    CodecHandle *handle_ = nullptr;
    int readMode_ = READ_MODE_DEMUXER;

    std::atomic<FrameCallback> frameCallback_{nullptr};
    std::atomic<bool> threadAllowed_{false};
    std::atomic<bool> stop_{true};
    std::atomic<std::thread::id> decodeThreadId_{};
    // Counts the seeks that succeeded; the thread compares it across an end of file.
    std::atomic<uint64_t> seekCount_{0};

    // Guarded by threadMutex_: the thread object, whether it ended by itself, the close mark.
    std::mutex threadMutex_;
    std::unique_ptr<qk::Thread> thread_;
    bool threadEnded_ = false;
    bool closed_ = false;
};
