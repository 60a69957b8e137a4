// The queue of PCM blocks between the thread that decodes sound and the refill thread of a sound
// player. Neither side ever waits for the other: both only try the queue's lock, and a push or a
// read that finds it taken gives up (the pushed block is lost, the read plays silence).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// One pushed block of PCM and how much of it is still to be read.
struct PcmPacket {
    std::unique_ptr<uint8_t[]> data;
    uint32_t remaining = 0;
    const uint8_t *readPointer = nullptr;
};

class CPcmPacketQueue {
public:
    // At most this many packets wait; a push beyond gives -8.
    static constexpr int kMaxPackets = 31;

    CPcmPacketQueue() = default;
    CPcmPacketQueue(const CPcmPacketQueue &) = delete;
    CPcmPacketQueue &operator=(const CPcmPacketQueue &) = delete;
    ~CPcmPacketQueue();

    // 0 queued; -1 refused (no data, no length, queue busy, no memory); -8 full.
    int Push(const uint8_t *data, int length);
    // Copies exactly n bytes out of the queue in push order: 0; or nothing: -1 (fewer queued, or
    // busy).
    int Read(uint8_t *destination, int n);
    // Frees every packet (unless the queue is busy); gives 1.
    int Clear();

    int PacketCount();
    uint32_t QueuedBytes();
    // The queue's lock, so that tests can make the queue busy.
    std::recursive_mutex &QueueMutex() { return mutex_; }

private:
    std::deque<std::unique_ptr<PcmPacket>> packets_;
    std::recursive_mutex mutex_;
    uint32_t queuedBytes_ = 0;
};
