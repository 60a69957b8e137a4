#include "sound/SoundPlayer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <utility>

#include "platform/Clock.h"

namespace {

constexpr int kDeviceAttempts = 10;
constexpr uint32_t kDeviceRetrySleepMs = 500;

// The process-wide device, guarded by g_deviceMutex. One Open at a time makes it (g_creating)
// and the others wait for its outcome, so that players opening at the same moment share one
// device; a failed creation leaves none, and the next Open tries again. The lock is never held
// across the attempts, so that the pushes and closes of other players do not wait for them, and
// every wait and retry of an Open gives up when its stop is asked.
std::mutex g_deviceMutex;
std::condition_variable_any g_creationEnded;
std::shared_ptr<qk::DirectSound> g_device;
bool g_creating = false;

// Only a busy device is tried again: one that is missing stays missing.
HRESULT CreateDevice(std::shared_ptr<qk::DirectSound> &device, std::stop_token stop) {
    for (int attempt = 1;; ++attempt) {
        const HRESULT hr = qk::DirectSoundCreate(device, stop);
        if (hr != qk::DSERR_ALLOCATED || attempt == kDeviceAttempts ||
            !qk::SleepUnlessStopped(kDeviceRetrySleepMs, stop))
            return hr;
    }
}

bool EnsureSharedDevice(std::stop_token stop) {
    {
        std::unique_lock<std::mutex> lock(g_deviceMutex);
        if (!g_creationEnded.wait(lock, stop, [] { return !g_creating; }))
            return false;
        if (g_device)
            return true;
        g_creating = true;
    }
    std::shared_ptr<qk::DirectSound> device;
    const HRESULT hr = CreateDevice(device, stop);
    if (hr == qk::DS_OK)
        device->SetCooperativeLevel(0, qk::DSSCL_NORMAL);
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    g_creating = false;
    if (hr == qk::DS_OK)
        g_device = std::move(device);
    g_creationEnded.notify_all();
    return hr == qk::DS_OK;
}

}  // namespace

std::shared_ptr<qk::DirectSound> CSoundPlayer::SharedDevice() {
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    return g_device;
}

void CSoundPlayer::ReleaseSharedDevice() {
    std::shared_ptr<qk::DirectSound> device;
    {
        std::lock_guard<std::mutex> lock(g_deviceMutex);
        device.swap(g_device);
    }
}

CSoundPlayer::CSoundPlayer() : queue_(std::make_unique<CPcmPacketQueue>()) {}

CSoundPlayer::~CSoundPlayer() {
    Close();
    queue_->Clear();
}

int CSoundPlayer::Open(const qk::WAVEFORMATEX *format, int blockMs, std::stop_token stop) {
    if (!format || !EnsureSharedDevice(std::move(stop)))
        return 0;
    if (!buffer_ && !CreateBuffer(format, blockMs))
        return 0;
    stop_ = 0;
    if (!playerMutex_)
        playerMutex_ = std::make_unique<std::recursive_mutex>();
    if (!refillThread_.Joinable() && !refillThread_.Start([this] { ThreadProc(this); }))
        return 0;
    return 1;
}

int CSoundPlayer::CreateBuffer(const qk::WAVEFORMATEX *format, int blockMs) {
    // Outside 1 to 1000 ms there is no block layout.
    if (!format || blockMs < 1 || blockMs > 1000)
        return 0;
    std::shared_ptr<qk::DirectSound> device = SharedDevice();
    if (!device)
        return 0;
    const uint32_t bufferBytes = format->nAvgBytesPerSec;
    qk::DSBUFFERDESC desc{36,
                          qk::DSBCAPS_CTRLPOSITIONNOTIFY | qk::DSBCAPS_GLOBALFOCUS |
                              qk::DSBCAPS_GETCURRENTPOSITION2,
                          bufferBytes, 0, format};
    if (device->CreateSoundBuffer(desc, buffer_) != qk::DS_OK) {
        buffer_.reset();
        return 0;
    }

    const uint32_t frameBytes = std::max<uint32_t>(1, format->nBlockAlign);
    const uint32_t perSecond = 1000 / static_cast<uint32_t>(blockMs);
    // Whole sample frames only, or every other block would start in the middle of a sample.
    uint32_t bytes = bufferBytes / perSecond;
    bytes -= bytes % frameBytes;
    // At least three blocks: with two, the block written ahead is the block silenced after it.
    uint32_t third = bufferBytes / 3;
    third -= third % frameBytes;
    bytes = std::min(bytes, third);
    if (bytes == 0 || bufferBytes / bytes > kMaxBlocks) {
        blockCount_ = 0;
        return 0;
    }
    blockBytes_ = bytes;
    blockCount_ = bufferBytes / bytes;

    if (scratch_.empty())
        scratch_.assign(blockBytes_, 0);
    std::fill(scratch_.begin(), scratch_.end(), 0);

    for (uint32_t i = 0; i < blockCount_; ++i) {
        blockEvents_[i] = std::make_unique<qk::Event>(qk::Event::Mode::AutoReset);
        notifications_[i] = {i * blockBytes_, blockEvents_[i].get()};
    }
    if (buffer_->QueryNotify(notify_) != qk::DS_OK)
        return 0;
    if (notify_->SetNotificationPositions(blockCount_, notifications_) != qk::DS_OK)
        return 0;
    for (uint32_t i = 0; i < blockCount_; ++i) {
        waitArray_[i] = blockEvents_[i].get();
        waitArray_[i]->Reset();
    }
    for (uint32_t i = 0; i < blockCount_; ++i) {
        std::fill(scratch_.begin(), scratch_.end(), 0);
        WriteBlock(static_cast<int>(blockBytes_), i * blockBytes_, scratch_.data());
    }
    return 1;
}

int CSoundPlayer::Push(const uint8_t *data, int length) {
    if (!data || stop_)
        return 0;
    // A block the queue refuses (busy or full) is lost; the push is still accepted.
    queue_->Push(data, length);
    if (startPending_.exchange(0)) {
        writeOffset_ = 0;
        if (!scratch_.empty())
            WriteBlock(static_cast<int>(blockBytes_), 0, scratch_.data());
        if (SharedDevice() && buffer_)
            Play();
    }
    return 1;
}

unsigned CSoundPlayer::ThreadProc(CSoundPlayer *player) {
    player->RefillLoop();
    return 1;
}

void CSoundPlayer::RefillLoop() {
    if (stop_)
        return;
    const uint32_t count = blockCount_;
    const uint32_t bytes = blockBytes_;
    for (;;) {
        const int n = qk::WaitAny(waitArray_, count);
        if (n < 0)
            return;
        const int read = queue_->Read(scratch_.data(), static_cast<int>(bytes));
        // The block after the one the play position has just entered.
        writeOffset_ = ((static_cast<uint32_t>(n) + 1) % count) * bytes;
        if (read == 0) {
            if (playerMutex_->try_lock()) {
                WriteBlock(static_cast<int>(bytes), writeOffset_, scratch_.data());
                // Silence the block just played, so that it is never heard again.
                std::fill(scratch_.begin(), scratch_.end(), 0);
                const uint32_t played = n == 0 ? count - 1 : static_cast<uint32_t>(n) - 1;
                WriteBlock(static_cast<int>(bytes), played * bytes, scratch_.data());
                playerMutex_->unlock();
            }
        } else {
            std::fill(scratch_.begin(), scratch_.end(), 0);
            WriteBlock(static_cast<int>(bytes), writeOffset_, scratch_.data());
        }
        if (stop_)
            return;
    }
}

int CSoundPlayer::WriteBlock(int length, unsigned offset, const uint8_t *source) {
    if (!buffer_ || length <= 0 || !source)
        return 0;
    void *part1 = nullptr, *part2 = nullptr;
    uint32_t bytes1 = 0, bytes2 = 0;
    HRESULT hr =
        buffer_->Lock(offset, static_cast<uint32_t>(length), &part1, &bytes1, &part2, &bytes2, 0);
    if (hr == qk::DSERR_BUFFERLOST) {
        buffer_->Restore();
        hr = buffer_->Lock(offset, static_cast<uint32_t>(length), &part1, &bytes1, &part2, &bytes2,
                           0);
    }
    if (hr != qk::DS_OK)
        return 0;
    std::memcpy(part1, source, bytes1);
    if (part2)
        std::memcpy(part2, source + bytes1, bytes2);
    buffer_->Unlock(part1, bytes1, part2, bytes2);
    return 0;
}

void CSoundPlayer::Play() {
    if (buffer_->Play(0, 0, qk::DSBPLAY_LOOPING) == qk::DSERR_BUFFERLOST) {
        buffer_->Restore();
        buffer_->Play(0, 0, qk::DSBPLAY_LOOPING);
    }
}

void CSoundPlayer::Close() {
    if (SharedDevice() && buffer_)
        buffer_->Stop();
    startPending_ = 0;
    stop_ = 1;
    for (uint32_t i = 0; i < blockCount_; ++i)
        if (waitArray_[i])
            waitArray_[i]->Set();
    refillThread_.Join();
    notify_.reset();
    buffer_.reset();
    for (uint32_t i = 0; i < kMaxBlocks; ++i) {
        waitArray_[i] = nullptr;
        blockEvents_[i].reset();
    }
    scratch_.clear();
    scratch_.shrink_to_fit();
    playerMutex_.reset();
}
