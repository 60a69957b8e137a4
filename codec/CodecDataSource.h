// The fed-packet queue: a thread-safe first-in-first-out queue of CodecPacket records that owns
// a copy of every packet's bytes. Hosts push from their feeding thread; the decoder's reading
// thread takes records out one by one or reads the queued bytes as one continuous stream.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/ZvThreadMutex.h"
#include "qk_codec.h"

namespace BasicCodec {

class CBaseDecode;

class CCodecDataSource final {
public:
    // Blocks holding fed bytes carry this many zeroed bytes after their length (FFmpeg's
    // decoders may read that far past the end of a packet).
    static constexpr int kBlockPadding = 64;

    explicit CCodecDataSource(CBaseDecode *owner = nullptr);
    ~CCodecDataSource();
    CCodecDataSource(const CCodecDataSource &) = delete;
    CCodecDataSource &operator=(const CCodecDataSource &) = delete;

    // Copies the record and its bytes into the queue: 1; -8 when more than limit records wait
    // (a negative limit means no limit); 1 without queuing anything for a negative length;
    // -1 for a null record or null data with a positive length.
    int PushData(const CodecPacket *packet);
    // Takes the oldest record out whole: 0, or -1 when empty. The caller now owns its bytes
    // (a block made by AllocateBlock: free it with FreeBlock, or hand it to FFmpeg as packet data).
    int PopPacket(CodecPacket *out);
    // Reads up to size bytes of the queued packets as one byte stream; never waits.
    // Returns the count copied, 0 when nothing is queued.
    virtual int ReadData(void *buffer, int size);
    // Drops every queued record with its bytes: 1. The tail of a partly read packet stays.
    int Clear();

    // Waits until a record is queued, WakeWaiters is called after the count `wakes` was read
    // from WakeCount, or timeoutMs of real time pass: true when a record waits. A reader that
    // found the queue empty sleeps here until the next push instead of polling it.
    bool WaitForPacket(uint64_t wakes, uint32_t timeoutMs);
    // Ends every wait under way, and every wait given a count read before this call.
    void WakeWaiters();
    uint64_t WakeCount() const { return wakes_.load(); }

    int GetLimit() const { return limit_.load(std::memory_order_relaxed); }
    void SetLimit(int limit) { limit_.store(limit, std::memory_order_relaxed); }
    int GetCount();
    CBaseDecode *GetOwner() const { return owner_; }

    // The read callback that a fed decoder writes into its open record: ReadData of the queue
    // in the record's readOpaque; -1 when there is none.
    static int ReadProc(CodecOpenParam *record, void *buffer, int size);

    // A block of `length` bytes followed by kBlockPadding zeroed bytes, from FFmpeg's allocator
    // (so it can become packet data without a copy). Null when it cannot be allocated.
    static uint8_t *AllocateBlock(int length);
    static void FreeBlock(uint8_t *block);

private:
    ZvThreadMutex lock_;
    std::deque<CodecPacket> queue_;
    // The unread tail of the last packet that ReadData took out.
    uint8_t *leftoverBlock_ = nullptr;
    int leftoverOffset_ = 0;
    int leftoverCount_ = 0;
    CBaseDecode *owner_;
    std::atomic<int> limit_{50};

    // Guards nothing but the waits of WaitForPacket; a push takes it only while a reader waits.
    std::mutex arrivalMutex_;
    std::condition_variable arrival_;
    std::atomic<int> arrivalWaiters_{0};
    std::atomic<uint64_t> wakes_{0};

    void DropLeftover();
};

}  // namespace BasicCodec
