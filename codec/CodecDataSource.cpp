/*
 * Each fed packet becomes a padded heap block whose pointer travels through the queue, so exactly
 * one place owns it at a time: the queue, the caller of PopPacket, or the leftover fields of
 * ReadData. The queue lock covers only the deque. The leftover fields are touched without it, so
 * ReadData must stay on one thread and the destructor must run after reading has ended. A second
 * mutex serves sleeping readers, and a push takes it only after releasing the queue lock.
 */
#include "codec/CodecDataSource.h"

#include <chrono>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "platform/FastMemcpy.h"

namespace BasicCodec {

static_assert(CCodecDataSource::kBlockPadding == AV_INPUT_BUFFER_PADDING_SIZE,
              "fed blocks carry FFmpeg's input padding");

CCodecDataSource::CCodecDataSource(CBaseDecode *owner) : owner_(owner) {}

CCodecDataSource::~CCodecDataSource() {
    Clear();
    DropLeftover();
}

uint8_t *CCodecDataSource::AllocateBlock(int length) {
    if (length < 0)
        return nullptr;
    auto *block = static_cast<uint8_t *>(av_malloc(static_cast<size_t>(length) + kBlockPadding));
    if (block)
        std::memset(block + length, 0, kBlockPadding);
    return block;
}

void CCodecDataSource::FreeBlock(uint8_t *block) { av_free(block); }

int CCodecDataSource::PushData(const CodecPacket *packet) {
    if (!packet)
        return -1;
    // Tested before the data pointer, so a negative length counts as success even with null data.
    if (packet->length < 0)
        return 1;
    if (!packet->data && packet->length > 0)
        return -1;

    // The copy is made before the lock is taken, so the lock is held only for the append.
    CodecPacket copy = *packet;
    copy.data = AllocateBlock(packet->length);
    if (!copy.data)
        return -1;
    if (packet->length > 0)
        FastMemcpy(copy.data, packet->data, static_cast<size_t>(packet->length));

    {
        std::lock_guard<ZvThreadMutex> guard(lock_);
        // A push succeeds while at most limit records wait, so limit + 1 can be held.
        int limit = GetLimit();
        // With the default limit of 50, the 51st waiting record is still accepted and the 52nd
        // push gets -8.
        if (limit >= 0 && queue_.size() > static_cast<size_t>(limit)) {
            FreeBlock(copy.data);
            return -8;
        }
        queue_.push_back(copy);
    }
    // The waiter counts itself before it looks at the queue, and this push is in the queue
    // before the count is read: one of the two sees the other.
    if (arrivalWaiters_.load() > 0) {
        // Taking the mutex keeps the notification from falling between a waiter's check of the
        // queue and its sleep, where it would be lost.
        std::lock_guard<std::mutex> lock(arrivalMutex_);
        arrival_.notify_all();
    }
    return 1;
}

bool CCodecDataSource::WaitForPacket(uint64_t wakes, uint32_t timeoutMs) {
    ++arrivalWaiters_;
    bool queued = false;
    {
        std::unique_lock<std::mutex> lock(arrivalMutex_);
        // The condition is tested before sleeping and again at the timeout, so a packet already
        // queued, or a wake since the caller read its count, returns at once. GetCount takes the
        // queue lock inside this mutex; code holding the queue lock must therefore never take this
        // one.
        arrival_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            queued = GetCount() > 0;
            return queued || wakes_.load() != wakes;
        });
    }
    --arrivalWaiters_;
    return queued;
}

void CCodecDataSource::WakeWaiters() {
    // Raised before the notification, since a woken reader goes back to sleep unless it sees a
    // changed count.
    ++wakes_;
    std::lock_guard<std::mutex> lock(arrivalMutex_);
    arrival_.notify_all();
}

int CCodecDataSource::PopPacket(CodecPacket *out) {
    if (!out)
        return -1;
    std::lock_guard<ZvThreadMutex> guard(lock_);
    if (queue_.empty())
        return -1;
    *out = queue_.front();
    queue_.pop_front();
    return 0;
}

int CCodecDataSource::ReadData(void *buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    auto *dst = static_cast<uint8_t *>(buffer);
    int copied = 0;

    // The tail comes before the queue because its bytes are older.
    if (leftoverCount_ > 0) {
        int n = size < leftoverCount_ ? size : leftoverCount_;
        std::memcpy(dst, leftoverBlock_ + leftoverOffset_, static_cast<size_t>(n));
        leftoverOffset_ += n;
        leftoverCount_ -= n;
        if (leftoverCount_ == 0)
            DropLeftover();
        copied = n;
        size -= n;
    }

    while (size > 0) {
        CodecPacket packet;
        {
            std::lock_guard<ZvThreadMutex> guard(lock_);
            if (queue_.empty())
                break;
            packet = queue_.front();
            queue_.pop_front();
        }
        if (packet.length > size) {
            std::memcpy(dst + copied, packet.data, static_cast<size_t>(size));
            // The rest of the packet is read first next time; the block is kept as it is.
            DropLeftover();
            leftoverBlock_ = packet.data;
            // A 10-byte packet read with 4 bytes of room leaves offset 4 and count 6.
            leftoverOffset_ = size;
            leftoverCount_ = packet.length - size;
            copied += size;
            size = 0;
        } else {
            // An empty packet adds no bytes; its block is freed and the loop goes on to the next
            // one.
            if (packet.length > 0)
                std::memcpy(dst + copied, packet.data, static_cast<size_t>(packet.length));
            copied += packet.length;
            size -= packet.length;
            FreeBlock(packet.data);
        }
    }
    return copied;
}

int CCodecDataSource::Clear() {
    std::lock_guard<ZvThreadMutex> guard(lock_);
    for (CodecPacket &packet : queue_)
        FreeBlock(packet.data);
    queue_.clear();
    return 1;
}

int CCodecDataSource::GetCount() {
    std::lock_guard<ZvThreadMutex> guard(lock_);
    return static_cast<int>(queue_.size());
}

int CCodecDataSource::ReadProc(CodecOpenParam *record, void *buffer, int size) {
    if (!record || !record->readOpaque)
        return -1;
    return static_cast<CCodecDataSource *>(record->readOpaque)->ReadData(buffer, size);
}

void CCodecDataSource::DropLeftover() {
    FreeBlock(leftoverBlock_);
    // Cleared so that a second call frees null, which av_free accepts.
    leftoverBlock_ = nullptr;
    leftoverOffset_ = 0;
    leftoverCount_ = 0;
}

}  // namespace BasicCodec
