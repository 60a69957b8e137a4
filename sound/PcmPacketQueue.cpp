#include "sound/PcmPacketQueue.h"

#include <cstring>
#include <new>

CPcmPacketQueue::~CPcmPacketQueue() { Clear(); }

int CPcmPacketQueue::Push(const uint8_t *data, int length) {
    if (!data || length <= 0)
        return -1;
    std::unique_lock<std::recursive_mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return -1;
    if (static_cast<int>(packets_.size()) >= kMaxPackets)
        return -8;
    auto packet = std::unique_ptr<PcmPacket>(new (std::nothrow) PcmPacket);
    if (!packet)
        return -1;
    packet->data.reset(new (std::nothrow) uint8_t[length]);
    if (!packet->data)
        return -1;
    std::memcpy(packet->data.get(), data, static_cast<size_t>(length));
    packet->remaining = static_cast<uint32_t>(length);
    packet->readPointer = packet->data.get();
    packets_.push_back(std::move(packet));
    queuedBytes_ += static_cast<uint32_t>(length);
    return 0;
}

int CPcmPacketQueue::Read(uint8_t *destination, int n) {
    if (!destination || n < 0)
        return -1;
    std::unique_lock<std::recursive_mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return -1;
    uint32_t wanted = static_cast<uint32_t>(n);
    if (queuedBytes_ < wanted)
        return -1;
    while (wanted > 0) {
        PcmPacket &packet = *packets_.front();
        if (packet.remaining > wanted) {
            std::memcpy(destination, packet.readPointer, wanted);
            packet.readPointer += wanted;
            packet.remaining -= wanted;
            queuedBytes_ -= wanted;
            break;
        }
        std::memcpy(destination, packet.readPointer, packet.remaining);
        destination += packet.remaining;
        wanted -= packet.remaining;
        queuedBytes_ -= packet.remaining;
        packets_.pop_front();
    }
    return 0;
}

int CPcmPacketQueue::Clear() {
    std::unique_lock<std::recursive_mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
        packets_.clear();
        queuedBytes_ = 0;
    }
    return 1;
}

int CPcmPacketQueue::PacketCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return static_cast<int>(packets_.size());
}

uint32_t CPcmPacketQueue::QueuedBytes() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return queuedBytes_;
}
