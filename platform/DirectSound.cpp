/*
 * Moves sound between byte rings and the back end. A buffer object and its notification object
 * share one SoundBufferCore, which holds the ring, the position and the notification table. For
 * playback, Lock hands out staging bytes, Unlock copies them into the ring, and SoundMixer::Mix
 * sums the running rings into clamped 16-bit samples, moves their positions on and sets the events
 * passed; capture fills a ring through OnCaptured instead. Where two locks are held, the mixer's
 * is taken before a buffer's, so code that holds a buffer's mutex must not call the mixer.
 */
#include "platform/DirectSound.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/SoundBackend.h"

namespace qk {

// The state of one buffer, playback or capture. Playback buffers are listed in their device's
// mixer; capture buffers are fed by their capture stream. Every field is guarded by `mutex`.
class SoundBufferCore final : public CaptureSink {
public:
    // `staging` is as large as `memory`, so one offset fits both. A null mixer marks a capture
    // buffer.
    SoundBufferCore(uint32_t bytes, std::shared_ptr<SoundMixer> mixer)
        : memory(bytes, 0), staging(bytes, 0), mixer(std::move(mixer)), notificationSpacing(bytes) {
    }

    // Adds the next `frames` samples from the play position to `sum` and advances it.
    void MixInto(int32_t *sum, uint32_t frames, std::vector<Event *> &passed);
    void OnCaptured(const uint8_t *data, size_t bytes, std::vector<Event *> *fired) override;

    // Keeps the notification positions in offset order (entries at one offset in table order).
    void SetNotifications(const DSBPOSITIONNOTIFY *table, uint32_t count);
    // Adds the events of the notification positions in the `bytes` bytes from `from` (around the
    // end of the buffer) to `passed`, in the order the position reaches them.
    void Passed(uint32_t from, uint32_t bytes, std::vector<Event *> &passed);

    std::mutex mutex;
    // A ring whose size, set at construction, is the modulus for positions and offsets.
    std::vector<uint8_t> memory;
    // What Lock hands out; copied into `memory` at Unlock, so no reader sees a half-written block.
    std::vector<uint8_t> staging;
    // Fixed at construction, so Play and Restore read it without holding `mutex`.
    const std::shared_ptr<SoundMixer> mixer;  // playback buffers only
    // Sorted by dwOffset, as the binary search in Passed needs. The events belong to the caller
    // that registered them.
    std::vector<DSBPOSITIONNOTIFY> notifications;
    // The shortest distance in bytes between two notification positions (the buffer's size for
    // fewer than two).
    uint32_t notificationSpacing = 0;
    bool locked = false;
    // The locked range, which may run around the end; it has meaning while `locked` is true.
    uint32_t lockOffset = 0;
    uint32_t lockBytes = 0;
    bool running = false;
    bool looping = false;
    // Set when the device goes, cleared by Restore. A lost buffer that is running keeps moving but
    // adds no sound.
    bool lost = false;
    // A byte offset below the ring's size. Playback starts at 0 and moves by whole 2-byte samples,
    // so there it stays even.
    uint32_t position = 0;
};

// The caller holds `mutex` and has checked that the offsets lie inside the buffer. A count of 0
// empties the table.
void SoundBufferCore::SetNotifications(const DSBPOSITIONNOTIFY *table, uint32_t count) {
    notifications.assign(table, table + count);
    std::stable_sort(notifications.begin(), notifications.end(),
                     [](const auto &a, const auto &b) { return a.dwOffset < b.dwOffset; });
    const uint32_t size = static_cast<uint32_t>(memory.size());
    notificationSpacing = size;
    // The last entry is compared with the first around the end. With a size of 16000 and offsets
    // 0, 4000 and 12000, the gaps are 4000, 8000 and 4000, so the spacing is 4000. A gap of 0
    // means equal offsets or a single entry compared with itself, and is skipped so that the
    // spacing cannot become 0.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t next = notifications[(i + 1) % count].dwOffset;
        if (const uint32_t gap = (next + size - notifications[i].dwOffset) % size; gap > 0)
            notificationSpacing = std::min(notificationSpacing, gap);
    }
}

// `from` itself counts and the byte at `from + bytes` does not. An entry is added at most once a
// call, even when `bytes` exceeds the ring's size. The caller holds `mutex`.
void SoundBufferCore::Passed(uint32_t from, uint32_t bytes, std::vector<Event *> &passed) {
    // In offset order, the positions reached are those from the first at or after `from` on,
    // around the end of the buffer, as long as they are closer than `bytes`.
    const uint32_t size = static_cast<uint32_t>(memory.size());
    const size_t count = notifications.size();
    const size_t first =
        static_cast<size_t>(std::lower_bound(notifications.begin(), notifications.end(), from,
                                             [](const DSBPOSITIONNOTIFY &entry, uint32_t offset) {
                                                 return entry.dwOffset < offset;
                                             }) -
                            notifications.begin());
    // With size 1000, offsets 100, 500 and 900, `from` 800 and `bytes` 400, the search starts at
    // 900: the distances are 100, 300 and 700, so 900 and 100 are added and 500 ends the loop.
    // When no offset is at or after `from`, `first` equals `count` and the modulo leads back to
    // entry 0.
    for (size_t i = 0; i < count; ++i) {
        const DSBPOSITIONNOTIFY &entry = notifications[(first + i) % count];
        if ((entry.dwOffset + size - from) % size >= bytes)
            break;
        passed.push_back(entry.hEventNotify);
    }
}

// The caller holds the buffer's mutex, and `sum` has room for `frames` values.
void SoundBufferCore::MixInto(int32_t *sum, uint32_t frames, std::vector<Event *> &passed) {
    const uint32_t size = static_cast<uint32_t>(memory.size());
    // Two bytes a sample. A buffer played once is cut at its end: at position 900 of 1000, a
    // request for 100 samples yields 50, and the rest of `sum` is left as it was.
    uint32_t bytes = frames * 2;
    if (!looping)
        bytes = std::min(bytes, size - position);
    const uint32_t from = position;
    // Sizes and positions are even, so a sample never straddles the end of the buffer.
    for (uint32_t left = bytes; left > 0;) {
        const uint32_t run = std::min(left, size - position);
        // A lost buffer skips the sum but still advances and reports its notifications, so threads
        // waiting on those events go on being woken.
        if (!lost) {
            // Samples are built from little-endian bytes: FF FF gives 0xFFFF, which the cast turns
            // into -1.
            const uint8_t *p = memory.data() + position;
            for (uint32_t i = 0; i < run / 2; ++i)
                sum[i] += static_cast<int16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        }
        sum += run / 2;
        left -= run;
        position = (position + run) % size;
    }
    // Reaching the end wraps the position to 0, which ends a buffer played once; a later Play
    // starts from the beginning.
    if (!looping && position == 0)
        running = false;
    Passed(from, bytes, passed);
}

// Copies a captured block into the ring, over the oldest data whether or not it has been read, and
// sets the events it passes. A block that comes while the buffer is stopped is dropped.
void SoundBufferCore::OnCaptured(const uint8_t *data, size_t bytes, std::vector<Event *> *fired) {
    std::vector<Event *> passed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running || !data)
            return;
        const uint32_t size = static_cast<uint32_t>(memory.size());
        while (bytes > 0) {
            // Compared as size_t before narrowing, so a large `bytes` is not truncated. At
            // position 900 of 1000, a block of 300 bytes becomes pieces of 100 and 200 and leaves
            // the position at 200.
            uint32_t piece = static_cast<uint32_t>(std::min<size_t>(bytes, size - position));
            std::memcpy(memory.data() + position, data, piece);
            const uint32_t from = position;
            position = (position + piece) % size;
            Passed(from, piece, passed);
            data += piece;
            bytes -= piece;
        }
    }
    // Outside the buffer's lock, so that the woken thread finds it free. The events outlive this
    // call: a capture buffer goes only after its stream has stopped delivering.
    SetEvents(passed.data(), passed.size());
    // `fired` may be null; otherwise it receives the events just set.
    if (fired)
        fired->insert(fired->end(), passed.begin(), passed.end());
}

// ---- Mixer ----

uint32_t SoundMixer::Mix(int16_t *out, uint32_t maxFrames, std::vector<Event *> *fired) {
    // Held for the whole call, so the list stays fixed and `sum_` and `passed_` can be reused from
    // call to call. The first pass over the buffers chooses the step, the second mixes it.
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t frames = maxFrames;
    for (SoundBufferCore *buffer : buffers_) {
        std::lock_guard<std::mutex> bufferLock(buffer->mutex);
        // Half the spacing in bytes is the spacing in samples, so a step of that length passes at
        // most one distinct offset of the buffer. A spacing of 1600 bytes limits the step to 800
        // samples, 100 ms at 8000 Hz. The minimum keeps close positions from making steps tiny,
        // and the result can be shorter than `maxFrames`.
        if (buffer->running)
            frames = std::min(frames, std::max(kMinMixStepFrames, buffer->notificationSpacing / 2));
    }
    // Zeroed first, so with no buffer running the output is silence of full length.
    sum_.assign(frames, 0);
    passed_.clear();
    for (SoundBufferCore *buffer : buffers_) {
        std::lock_guard<std::mutex> bufferLock(buffer->mutex);
        if (buffer->running)
            buffer->MixInto(sum_.data(), frames, passed_);
    }
    // Clamped after summing: two samples of 20000 give 32767, where a plain cast of 40000 would
    // turn negative.
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = static_cast<int16_t>(std::clamp<int32_t>(sum_[i], INT16_MIN, INT16_MAX));
    // Set outside the buffers' locks, so that the woken threads find them free, but under the
    // mixer's: a buffer, and with it its owner's right to close the events, goes only through
    // Remove, which waits for this lock.
    SetEvents(passed_.data(), passed_.size());
    if (fired)
        fired->insert(fired->end(), passed_.begin(), passed_.end());
    return frames;
}

// The caller holds `mutex_`. WaitForPlaying needs this form, because its condition runs with the
// lock already taken and the mutex is not recursive.
bool SoundMixer::AnyPlayingLocked() {
    for (SoundBufferCore *buffer : buffers_) {
        std::lock_guard<std::mutex> bufferLock(buffer->mutex);
        if (buffer->running)
            return true;
    }
    return false;
}

bool SoundMixer::AnyPlaying() {
    std::lock_guard<std::mutex> lock(mutex_);
    return AnyPlayingLocked();
}

// Sleeps until a buffer runs or Interrupt is called. False means interrupted, even if a buffer is
// running too.
bool SoundMixer::WaitForPlaying() {
    std::unique_lock<std::mutex> lock(mutex_);
    playing_.wait(lock, [&] { return interrupted_ || AnyPlayingLocked(); });
    return !interrupted_;
}

void SoundMixer::Interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    playing_.notify_all();
}

// The device's return clears just the flag: buffers stay lost until Restore is called on them,
// since their memory has to be silenced first.
void SoundMixer::SetDeviceGone(bool gone) {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceGone_ = gone;
    if (!gone)
        return;
    for (SoundBufferCore *buffer : buffers_) {
        std::lock_guard<std::mutex> bufferLock(buffer->mutex);
        buffer->lost = true;
    }
}

bool SoundMixer::DeviceGone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceGone_;
}

// The list holds plain pointers; the DirectSoundBuffer that adds a core keeps it alive and removes
// it in its destructor.
void SoundMixer::Add(SoundBufferCore *buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_.push_back(buffer);
}

void SoundMixer::Remove(SoundBufferCore *buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), buffer), buffers_.end());
}

// Takes the lock although it changes nothing: otherwise the notification could fall between a
// waiter's test and its sleep and be lost. Call it with no buffer lock held.
void SoundMixer::PlayingChanged() {
    std::lock_guard<std::mutex> lock(mutex_);
    playing_.notify_all();
}

// ---- Notifications, locks ----

HRESULT DirectSoundNotify::SetNotificationPositions(uint32_t count,
                                                    const DSBPOSITIONNOTIFY *table) {
    if (HRESULT fault = CurrentSoundBackend().Fault(SoundCall::SetNotificationPositions);
        fault != DS_OK)
        return fault;
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (count > 0 && !table)
        return DSERR_INVALIDPARAM;
    // Refused while running, so the table and its spacing do not change under a moving position.
    if (core_->running)
        return DSERR_INVALIDCALL;
    // The whole table is checked before the old one is replaced, so a bad entry leaves the old
    // positions in force. The distance arithmetic in Passed relies on offsets below the size.
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].dwOffset >= core_->memory.size() || !table[i].hEventNotify)
            return DSERR_INVALIDPARAM;
    core_->SetNotifications(table, count);
    return DS_OK;
}

SoundBufferBase::~SoundBufferBase() = default;

HRESULT SoundBufferBase::Lock(uint32_t offset, uint32_t bytes, void **part1, uint32_t *bytes1,
                              void **part2, uint32_t *bytes2, uint32_t /*flags*/) {
    if (!part1 || !bytes1)
        return DSERR_INVALIDPARAM;
    if (HRESULT fault = CurrentSoundBackend().Fault(SoundCall::Lock); fault != DS_OK)
        return fault;
    std::lock_guard<std::mutex> lock(core_->mutex);
    const uint32_t size = static_cast<uint32_t>(core_->memory.size());
    if (core_->lost)
        return DSERR_BUFFERLOST;
    if (core_->locked)
        return DSERR_INVALIDCALL;
    if (offset >= size || bytes == 0 || bytes > size)
        return DSERR_INVALIDPARAM;
    // Splits the range at the end of the ring: offset 900 and 300 bytes of 1000 give parts of 100
    // and 200.
    const uint32_t first = std::min(bytes, size - offset);
    const uint32_t second = bytes - first;
    if (second > 0 && (!part2 || !bytes2))
        return DSERR_INVALIDPARAM;
    // Staging starts as a copy of the current contents, so bytes the caller leaves alone go back
    // unchanged at Unlock. For capture it is a snapshot that later blocks do not alter.
    std::memcpy(core_->staging.data() + offset, core_->memory.data() + offset, first);
    std::memcpy(core_->staging.data(), core_->memory.data(), second);
    *part1 = core_->staging.data() + offset;
    *bytes1 = first;
    if (part2)
        *part2 = second ? core_->staging.data() : nullptr;
    if (bytes2)
        *bytes2 = second;
    core_->locked = true;
    core_->lockOffset = offset;
    core_->lockBytes = bytes;
    return DS_OK;
}

HRESULT SoundBufferBase::Unlock(void *part1, uint32_t bytes1, void *part2, uint32_t bytes2) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (!core_->locked)
        return DSERR_INVALIDCALL;
    uint8_t *staging = core_->staging.data();
    const uint32_t size = static_cast<uint32_t>(core_->memory.size());
    // Recomputes Lock's split. The parts must be the addresses Lock gave, but their sizes may be
    // smaller, and then just that many bytes are copied. A refused call leaves the buffer locked,
    // so Unlock can be called again.
    const uint32_t first = std::min(core_->lockBytes, size - core_->lockOffset);
    if (part1 != staging + core_->lockOffset || bytes1 > first ||
        (part2 && (part2 != staging || bytes2 > core_->lockBytes - first)))
        return DSERR_INVALIDPARAM;
    // A capture buffer skips the copy, because writing the snapshot back would overwrite what was
    // captured since Lock.
    core_->locked = false;
    // Capture buffers are only read through a lock; playback buffers take what was written.
    if (core_->mixer) {
        std::memcpy(core_->memory.data() + core_->lockOffset, part1, bytes1);
        if (part2)
            std::memcpy(core_->memory.data(), part2, bytes2);
    }
    return DS_OK;
}

HRESULT SoundBufferBase::QueryNotify(std::unique_ptr<DirectSoundNotify> &out) {
    if (HRESULT fault = CurrentSoundBackend().Fault(SoundCall::QueryNotify); fault != DS_OK)
        return fault;
    // The notification object shares the core, so it stays usable after the buffer object is gone.
    out = std::make_unique<DirectSoundNotify>(core_);
    return DS_OK;
}

// ---- Playback ----

DirectSoundBuffer::DirectSoundBuffer(std::shared_ptr<SoundBufferCore> core)
    : SoundBufferBase(std::move(core)) {
    core_->mixer->Add(core_.get());
}

// Taken off the mixer's list before the base class drops its reference to the core.
DirectSoundBuffer::~DirectSoundBuffer() { core_->mixer->Remove(core_.get()); }

// Starts at the current position, so it resumes after Stop. On a running buffer it just updates
// the looping choice.
HRESULT DirectSoundBuffer::Play(uint32_t, uint32_t, uint32_t flags) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (core_->lost)
            return DSERR_BUFFERLOST;
        if (HRESULT fault = CurrentSoundBackend().Fault(SoundCall::Play); fault != DS_OK)
            return fault;
        core_->running = true;
        core_->looping = (flags & DSBPLAY_LOOPING) != 0;
    }
    // Called after the buffer's lock is released: Mix takes the two locks in the opposite order,
    // and holding both here could deadlock.
    core_->mixer->PlayingChanged();
    return DS_OK;
}

HRESULT DirectSoundBuffer::Stop() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->running = false;
    return DS_OK;
}

HRESULT DirectSoundBuffer::Restore() {
    // Asked before the buffer's lock is taken, to keep the lock order.
    if (core_->mixer->DeviceGone())
        return DSERR_BUFFERLOST;
    if (HRESULT fault = CurrentSoundBackend().Fault(SoundCall::Restore); fault != DS_OK)
        return fault;
    std::lock_guard<std::mutex> lock(core_->mutex);
    // A buffer that is not lost keeps its contents. A lost one is silenced, but its position and
    // running state stay as they are.
    if (core_->lost) {
        core_->lost = false;
        std::fill(core_->memory.begin(), core_->memory.end(), 0);
    }
    return DS_OK;
}

HRESULT DirectSoundBuffer::GetCurrentPosition(uint32_t *play, uint32_t *write) {
    if (HRESULT fault = CurrentSoundBackend().Fault(SoundCall::GetCurrentPosition); fault != DS_OK)
        return fault;
    std::lock_guard<std::mutex> lock(core_->mutex);
    const uint32_t size = static_cast<uint32_t>(core_->memory.size());
    if (play)
        *play = core_->position;
    // The mixer reads ahead of the play position by at most one of its steps.
    if (write)
        *write = (core_->position + kMaxMixStepFrames * 2) % size;
    return DS_OK;
}

DirectSound::DirectSound(std::shared_ptr<SoundMixer> mixer, std::unique_ptr<PlaybackDriver> driver)
    : mixer_(std::move(mixer)), driver_(std::move(driver)) {}

// Ends the driver while the mixer is still held, without relying on member order. Buffers hold
// their own reference to the mixer and may outlive this object.
DirectSound::~DirectSound() { driver_.reset(); }

HRESULT DirectSound::SetCooperativeLevel(HWND, uint32_t) { return DS_OK; }

namespace {

// MixInto adds samples without conversion, so rate, width and channel count must match exactly.
bool IsMixFormat(const WAVEFORMATEX &f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 1 && f.nSamplesPerSec == kMixRate &&
           f.wBitsPerSample == 16 && f.nBlockAlign == 2 && f.nAvgBytesPerSec == kMixRate * 2;
}

// Checks that the derived fields agree: 16-bit stereo at 44100 Hz needs a block of 4 and 176400
// bytes a second. The 64-bit product cannot wrap into a false match. A format that passes has a
// nonzero nBlockAlign.
bool IsPcmFormat(const WAVEFORMATEX &f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels > 0 && f.wBitsPerSample % 8 == 0 &&
           f.wBitsPerSample > 0 && f.nSamplesPerSec > 0 &&
           f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8) &&
           f.nAvgBytesPerSec == uint64_t(f.nBlockAlign) * f.nSamplesPerSec;
}

}  // namespace

HRESULT DirectSound::CreateSoundBuffer(const DSBUFFERDESC &desc,
                                       std::unique_ptr<DirectSoundBuffer> &out) {
    if (HRESULT fault = CurrentSoundBackend().Fault(SoundCall::CreateSoundBuffer); fault != DS_OK)
        return fault;
    // An even size keeps samples whole at the wrap, and the upper limit lets the sum of two ring
    // offsets fit in 32 bits.
    if (!desc.lpwfxFormat || desc.dwBufferBytes < 4 || desc.dwBufferBytes > kMaxSoundBufferBytes ||
        desc.dwBufferBytes % 2 != 0)
        return DSERR_INVALIDPARAM;
    if (!IsMixFormat(*desc.lpwfxFormat))
        return DSERR_BADFORMAT;
    // The core allocates twice the buffer's size, for memory and staging. On failure `out` is left
    // untouched.
    try {
        out = std::make_unique<DirectSoundBuffer>(
            std::make_shared<SoundBufferCore>(desc.dwBufferBytes, mixer_));
    } catch (const std::bad_alloc &) {
        return DSERR_OUTOFMEMORY;
    }
    return DS_OK;
}

HRESULT DirectSoundCreate(std::shared_ptr<DirectSound> &out, std::stop_token stop) {
    auto mixer = std::make_shared<SoundMixer>();
    std::unique_ptr<PlaybackDriver> driver;
    HRESULT hr = CurrentSoundBackend().OpenPlayback(mixer, driver, std::move(stop));
    if (hr != DS_OK)
        return hr;
    out = std::make_shared<DirectSound>(std::move(mixer), std::move(driver));
    return DS_OK;
}

// ---- Capture ----

DirectSoundCaptureBuffer::DirectSoundCaptureBuffer(std::shared_ptr<SoundBufferCore> core,
                                                   std::unique_ptr<CaptureStream> stream)
    : SoundBufferBase(std::move(core)), stream_(std::move(stream)) {}

// Stops delivery before the stream and the core it writes to are destroyed.
DirectSoundCaptureBuffer::~DirectSoundCaptureBuffer() { Stop(); }

HRESULT DirectSoundCaptureBuffer::Start(uint32_t /*flags*/) {
    if (HRESULT fault = CurrentSoundBackend().Fault(SoundCall::CaptureStart); fault != DS_OK)
        return fault;
    {
        // Marked running before the stream starts, because OnCaptured would drop a first block
        // that arrived earlier. Starting a running buffer does nothing and succeeds.
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (core_->running)
            return DS_OK;
        core_->running = true;
    }
    HRESULT hr = stream_->Start();
    if (hr != DS_OK) {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->running = false;
    }
    return hr;
}

// Clearing `running` first drops blocks that arrive while the stream is stopping. The lock is
// released before stream_->Stop, since a delivery in progress needs it to finish. The position
// stays, so the next Start continues there.
HRESULT DirectSoundCaptureBuffer::Stop() {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->running = false;
    }
    stream_->Stop();
    return DS_OK;
}

HRESULT DirectSoundCaptureBuffer::GetCurrentPosition(uint32_t *capture, uint32_t *read) {
    if (HRESULT fault = CurrentSoundBackend().Fault(SoundCall::GetCurrentPosition); fault != DS_OK)
        return fault;
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (capture)
        *capture = core_->position;
    if (read)
        *read = core_->position;
    return DS_OK;
}

HRESULT DirectSoundCapture::CreateCaptureBuffer(const DSCBUFFERDESC &desc,
                                                std::unique_ptr<DirectSoundCaptureBuffer> &out) {
    if (HRESULT fault = CurrentSoundBackend().Fault(SoundCall::CreateCaptureBuffer); fault != DS_OK)
        return fault;
    if (!desc.lpwfxFormat)
        return DSERR_INVALIDPARAM;
    const WAVEFORMATEX &format = *desc.lpwfxFormat;
    // Comes before the size test, which divides by nBlockAlign and needs it nonzero.
    if (!IsPcmFormat(format))
        return DSERR_BADFORMAT;
    if (desc.dwBufferBytes == 0 || desc.dwBufferBytes > kMaxSoundBufferBytes ||
        desc.dwBufferBytes % format.nBlockAlign != 0)
        return DSERR_INVALIDPARAM;
    try {
        auto core = std::make_shared<SoundBufferCore>(desc.dwBufferBytes, nullptr);
        // Declared after `core`, so on an early exit the stream is destroyed before the core it
        // was given by reference. Moving the shared pointer later does not move the core itself.
        std::unique_ptr<CaptureStream> stream;
        HRESULT hr = CurrentSoundBackend().OpenCapture(format, *core, stream);
        if (hr != DS_OK)
            return hr;
        out = std::make_unique<DirectSoundCaptureBuffer>(std::move(core), std::move(stream));
    } catch (const std::bad_alloc &) {
        return DSERR_OUTOFMEMORY;
    }
    return DS_OK;
}

// Probes without keeping a device open; a stream is opened for a capture buffer when that is made.
HRESULT DirectSoundCaptureCreate(std::unique_ptr<DirectSoundCapture> &out) {
    HRESULT hr = CurrentSoundBackend().ProbeCapture();
    if (hr != DS_OK)
        return hr;
    out = std::make_unique<DirectSoundCapture>();
    return DS_OK;
}

// ---- Back end in force ----

namespace {
// Null stands for the ALSA back end. The pointer is not owned.
std::atomic<SoundBackend *> g_backend{nullptr};
}

// Looked up afresh at each call, so a change of back end also affects the fault checks of existing
// objects. The acquire pairs with the release in SetSoundBackend, so a newly set back end is seen
// fully built.
SoundBackend &CurrentSoundBackend() {
    SoundBackend *backend = g_backend.load(std::memory_order_acquire);
    return backend ? *backend : AlsaSoundBackend();
}

// Returns the one set before, or null if ALSA was in force; passing that value back restores it.
SoundBackend *SetSoundBackend(SoundBackend *backend) {
    return g_backend.exchange(backend, std::memory_order_acq_rel);
}

}  // namespace qk
