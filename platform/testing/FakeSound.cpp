/*
 * Replaces sound hardware and time with state that a test steps by hand. Advance pulls samples
 * from the mixer that the last successful OpenPlayback registered, logs them and moves the clock;
 * Capture pushes bytes into the sinks of started streams. One mutex guards the fake's state, but
 * it is released before the mixer is called and before waiting for woken threads, so that those
 * can call back into the fake. Capture sinks are the exception: they run under the lock.
 */
#include "platform/testing/FakeSound.h"

#include <algorithm>

namespace qk {

uint64_t VirtualClock::NowMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowMs_;
}

void VirtualClock::SleepMs(uint32_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    nowMs_ += ms;
    sleeps_.push_back(ms);
}

void VirtualClock::AdvanceMs(uint64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    nowMs_ += ms;
}

std::vector<uint32_t> VirtualClock::Sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

// Stands for the device's playback stream; the test's Advance calls play in its place.
class FakeSoundBackend::Driver final : public PlaybackDriver {
public:
    explicit Driver(FakeSoundBackend &fake) : fake_(fake) {}
    ~Driver() override {
        std::lock_guard<std::mutex> lock(fake_.mutex_);
        // With the driver gone there is no device: Advance logs silence and HasDevice answers
        // false.
        fake_.mixer_.reset();
    }

private:
    FakeSoundBackend &fake_;
};

class FakeSoundBackend::Stream final : public CaptureStream {
public:
    Stream(FakeSoundBackend &fake, CaptureSink &sink) : fake_(fake), sink_(sink) {}
    // Takes the sink out of the list, so that Capture cannot call one whose stream is gone.
    ~Stream() override { Stop(); }
    HRESULT Start() override {
        std::lock_guard<std::mutex> lock(fake_.mutex_);
        // A second Start must not list the sink twice, or each delivery would reach it twice.
        if (std::find(fake_.started_.begin(), fake_.started_.end(), &sink_) == fake_.started_.end())
            fake_.started_.push_back(&sink_);
        return DS_OK;
    }
    // Waits for a delivery in progress: Capture holds the lock while it delivers.
    void Stop() override {
        std::lock_guard<std::mutex> lock(fake_.mutex_);
        auto &started = fake_.started_;
        started.erase(std::remove(started.begin(), started.end(), &sink_), started.end());
    }

private:
    FakeSoundBackend &fake_;
    CaptureSink &sink_;
};

FakeSoundBackend::FakeSoundBackend() = default;
FakeSoundBackend::~FakeSoundBackend() = default;

void FakeSoundBackend::ScriptPlaybackOpens(std::deque<HRESULT> results, HRESULT thereafter) {
    std::lock_guard<std::mutex> lock(mutex_);
    playbackResults_ = std::move(results);
    playbackThereafter_ = thereafter;
}

int FakeSoundBackend::PlaybackOpens() {
    std::lock_guard<std::mutex> lock(mutex_);
    return playbackOpens_;
}

void FakeSoundBackend::SetCaptureDeviceResult(HRESULT result) {
    std::lock_guard<std::mutex> lock(mutex_);
    captureResult_ = result;
}

void FakeSoundBackend::SetFault(SoundCall call, HRESULT result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (result == DS_OK)
        faults_.erase(call);
    else
        faults_[call] = result;
}

void FakeSoundBackend::LoseDevice() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto mixer = mixer_.lock()) {
        lock.unlock();
        mixer->SetDeviceGone(true);
    }
}

void FakeSoundBackend::BringDeviceBack() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto mixer = mixer_.lock()) {
        lock.unlock();
        mixer->SetDeviceGone(false);
    }
}

void FakeSoundBackend::WaitForWokenThreads(const std::vector<Event *> &fired) {
    // Real time, only to end a test that would otherwise hang.
    for (Event *event : fired)
        WaitUntilConsumed(*event, 5000);
}

void FakeSoundBackend::Advance(uint32_t frames) {
    std::vector<int16_t> step;
    while (frames > 0) {
        std::vector<Event *> fired;
        std::shared_ptr<SoundMixer> mixer;
        uint32_t n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The fake holds the mixer only weakly; this pointer keeps it alive through the step.
            mixer = mixer_.lock();
            n = std::min(frames, maxStepFrames_);
        }
        step.assign(n, 0);
        // The mixer may take fewer frames than asked, and the log, clock and remaining count
        // follow what it took. Without a mixer the zeros stand as silence.
        if (mixer)
            n = mixer->Mix(step.data(), n, &fired);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            played_.insert(played_.end(), step.begin(), step.begin() + n);
            steps_.push_back(n);
            // The clock moves by the difference of two rounded totals, so fractions are not lost.
            // At 8000 frames a second, two steps of 12 frames move it by 1 and then 2 ms, 3 in
            // all; rounding each step alone would give 2.
            const uint64_t before = framesPlayed_ * 1000 / kMixRate;
            framesPlayed_ += n;
            clock_.AdvanceMs(framesPlayed_ * 1000 / kMixRate - before);
        }
        // Must run without mutex_: a woken thread that asks the fake for anything needs it before
        // it can go back to waiting.
        WaitForWokenThreads(fired);
        frames -= n;
    }
}

void FakeSoundBackend::SetMaxStepFrames(uint32_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A limit of 0 would leave Advance looping without progress, so 1 is the least.
    maxStepFrames_ = std::max<uint32_t>(1, frames);
}

std::vector<uint32_t> FakeSoundBackend::Steps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
}

std::vector<int16_t> FakeSoundBackend::Played() {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_;
}

uint64_t FakeSoundBackend::FramesPlayed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesPlayed_;
}

bool FakeSoundBackend::HasDevice() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !mixer_.expired();
}

bool FakeSoundBackend::AnyPlaying() {
    std::shared_ptr<SoundMixer> mixer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mixer = mixer_.lock();
    }
    return mixer && mixer->AnyPlaying();
}

void FakeSoundBackend::Capture(const void *data, size_t bytes, bool waitForThreads) {
    std::vector<Event *> fired;
    {
        // The lock is held while sinks run, so OnCaptured must not call a method of the fake that
        // takes it.
        std::lock_guard<std::mutex> lock(mutex_);
        for (CaptureSink *sink : started_)
            sink->OnCaptured(static_cast<const uint8_t *>(data), bytes, &fired);
    }
    if (waitForThreads)
        WaitForWokenThreads(fired);
}

int FakeSoundBackend::StartedCaptures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(started_.size());
}

HRESULT FakeSoundBackend::OpenPlayback(const std::shared_ptr<SoundMixer> &mixer,
                                       std::unique_ptr<PlaybackDriver> &out, std::stop_token) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++playbackOpens_;
    // Scripted results go first, one per open, failed opens included: with two scripted, the third
    // open gets playbackThereafter_.
    HRESULT result = playbackThereafter_;
    if (!playbackResults_.empty()) {
        result = playbackResults_.front();
        playbackResults_.pop_front();
    }
    if (result != DS_OK)
        return result;
    // Registered only on success, so a failed open leaves the mixer of an earlier one in place.
    mixer_ = mixer;
    out = std::make_unique<Driver>(*this);
    return DS_OK;
}

HRESULT FakeSoundBackend::ProbeCapture() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captureResult_;
}

HRESULT FakeSoundBackend::OpenCapture(const WAVEFORMATEX &, CaptureSink &sink,
                                      std::unique_ptr<CaptureStream> &out) {
    out = std::make_unique<Stream>(*this, sink);
    return DS_OK;
}

HRESULT FakeSoundBackend::Fault(SoundCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = faults_.find(call);
    return it == faults_.end() ? DS_OK : it->second;
}

}  // namespace qk
