// The encode side of a sound capture: a queue of captured PCM deliveries, an encoder and the
// encode thread that takes each delivery out of the queue, codes it and hands every coded block
// to the output callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Thread.h"

struct AVFrame;
namespace BasicCodec {
class CEncoder;
class CCodecDataSource;
}  // namespace BasicCodec

// One coded block, on the encode thread: the encoder's output (valid until its next encode),
// its length in bytes and the channel's user value. The result is not read.
using EncodedDataCallback = int (*)(const void *data, int length, void *user);

class CEncodeChannel {
public:
    // Deliveries that may wait in the queue beyond the one being coded: a push that finds more
    // than this many waiting is dropped.
    static constexpr int kQueueLimit = 50;
    // The PCM a G.711 packet codes: 40 ms of 16-bit mono sound at 8000 Hz.
    static constexpr int kG711BlockBytes = 640;

    CEncodeChannel();
    CEncodeChannel(const CEncodeChannel &) = delete;
    CEncodeChannel &operator=(const CEncodeChannel &) = delete;
    // Close.
    ~CEncodeChannel();

    // Makes the encoder of a StreamAudioCode and runs its Init (rate, bits, channels, 16000):
    // Init's result, 0 or -1. G.711 takes only 16-bit mono sound at 8000 Hz: -1 for others.
    int CreateEncoder(int audioCode, int sampleRate, int bitsPerSample, int channels);
    // Set before Start.
    void SetOutputCallback(EncodedDataCallback callback, void *user);
    // Makes the queue and starts the encode thread: 0, or -1 when no thread can be made.
    int Start();
    // Queues a copy of one capture delivery; dropped when the queue is full. Any thread.
    void Push(const uint8_t *data, int length);
    // Drops every queued delivery and, unless called on the encode thread, waits for the coding
    // pass that is running; no output callback starts once it returns (until the next Push).
    void Discard();
    // Ends and joins the encode thread (queued deliveries are dropped), then closes the encoder
    // and destroys it with the queue. Not on the encode thread.
    void Close();

    // Deliveries waiting to be coded.
    int QueuedDeliveries() const;
    bool OnEncodeThread() const { return encodeThreadId_.load() == std::this_thread::get_id(); }

private:
    void EncodeThread();
    // Codes one delivery block by block and hands each coded block on, unless a Discard comes
    // between two blocks.
    void EncodeDelivery(const uint8_t *data, int length, uint64_t discards, AVFrame *holder);
    // Waits until a delivery is queued or the thread is to stop.
    void WaitForWork();

    // Set before the thread starts and destroyed after it ends.
    std::unique_ptr<BasicCodec::CEncoder> encoder_;
    std::unique_ptr<BasicCodec::CCodecDataSource> queue_;
    EncodedDataCallback callback_ = nullptr;
    void *user_ = nullptr;
    int blockBytes_ = 0;  // the PCM coded per output block; 0: the whole delivery
    qk::Thread thread_;
    std::atomic<std::thread::id> encodeThreadId_{};

    // Held by the encode thread for each pass (taking a delivery, coding it, the callbacks), so
    // that Discard can wait for the pass.
    std::mutex passMutex_;
    std::atomic<uint64_t> discards_{0};  // counts Discard calls; a pass stops when it moves

    // Guarded by wakeMutex_.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool workPending_ = false;
    bool stop_ = false;
};
