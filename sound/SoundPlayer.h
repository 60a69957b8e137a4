// Streams the decoded sound of one player: pushed PCM is queued, and a refill thread writes it,
// one block per notification, one block ahead of the play position of a looping one-second sound
// buffer; silence is written when less than a block is queued. Gaps are heard as silence, never
// as old sound.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/DirectSound.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "sound/PcmPacketQueue.h"

class CSoundPlayer {
public:
    static constexpr uint32_t kMaxBlocks = 64;

    CSoundPlayer();
    CSoundPlayer(const CSoundPlayer &) = delete;
    CSoundPlayer &operator=(const CSoundPlayer &) = delete;
    ~CSoundPlayer();

    // Shared device, sound buffer, player mutex and refill thread, each made when missing: 1 or 0.
    // A busy device is tried up to ten times, half a second apart, a missing one once; asking
    // `stop` ends the attempts, and the wait for another player's attempts, at once (0).
    int Open(const qk::WAVEFORMATEX *format, int blockMs, std::stop_token stop = {});
    // Sound buffer of one second, its blocks, events and notifications, all silent: 1 or 0.
    int CreateBuffer(const qk::WAVEFORMATEX *format, int blockMs);
    // Queues a copy; the first push starts playback. 1, or 0 for no data or a closed player.
    int Push(const uint8_t *data, int length);
    static unsigned ThreadProc(CSoundPlayer *player);
    void RefillLoop();
    int WriteBlock(int length, unsigned offset, const uint8_t *source);
    void Play();
    // Stops and releases everything but the queue; may be called again.
    void Close();

    uint32_t BlockCount() const { return blockCount_; }
    uint32_t BlockBytes() const { return blockBytes_; }
    const qk::DSBPOSITIONNOTIFY &Notification(uint32_t i) const { return notifications_[i]; }
    CPcmPacketQueue &Queue() { return *queue_; }

    // The process-wide playback device, made by the first successful Open and kept from then on.
    static std::shared_ptr<qk::DirectSound> SharedDevice();
    // Lets the process-wide device go, so that the next Open makes it again (tests begin each
    // case without a device this way). No player may be open.
    static void ReleaseSharedDevice();

private:
    qk::DSBPOSITIONNOTIFY notifications_[kMaxBlocks] = {};
    uint32_t blockCount_ = 0;
    uint32_t blockBytes_ = 0;
    qk::Event *waitArray_[kMaxBlocks] = {};
    std::unique_ptr<qk::Event> blockEvents_[kMaxBlocks];
    qk::Thread refillThread_;
    std::unique_ptr<std::recursive_mutex> playerMutex_;
    std::atomic<int> stop_{0};
    std::atomic<int> startPending_{1};
    std::vector<uint8_t> scratch_;
    uint32_t writeOffset_ = 0;
    std::unique_ptr<qk::DirectSoundBuffer> buffer_;
    std::unique_ptr<qk::DirectSoundNotify> notify_;
    std::unique_ptr<CPcmPacketQueue> queue_;
};
