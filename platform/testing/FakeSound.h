// A sound back end for tests: no device, a virtual clock, a log of everything the device mixed,
// a scripted capture source and injected results. Playback and capture advance only when a test
// says so, and each step waits until the threads it woke are back waiting, so tests count steps
// instead of timing them.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/SoundBackend.h"

namespace qk {

// A clock that moves only when slept on or advanced; it records every sleep.
class VirtualClock final : public Clock {
public:
    uint64_t NowMs() override;
    void SleepMs(uint32_t ms) override;
    void AdvanceMs(uint64_t ms);
    std::vector<uint32_t> Sleeps();

private:
    std::mutex mutex_;
    uint64_t nowMs_ = 0;
    std::vector<uint32_t> sleeps_;
};

class FakeSoundBackend final : public SoundBackend {
public:
    FakeSoundBackend();
    ~FakeSoundBackend() override;

    // ---- Results ----
    // Results of the next playback device opens, in order; DS_OK once they are used up.
    void ScriptPlaybackOpens(std::deque<HRESULT> results, HRESULT thereafter = DS_OK);
    int PlaybackOpens();
    void SetCaptureDeviceResult(HRESULT result);
    // Makes a call of the layer give `result` (DS_OK clears it).
    void SetFault(SoundCall call, HRESULT result);
    // Every buffer of the device is lost; Restore fails until the device is back.
    void LoseDevice();
    void BringDeviceBack();

    // ---- Playback ----
    // Advances the virtual clock by `frames` frames (8000 a second) in the mixer's steps, of at
    // most 5 ms unless SetMaxStepFrames says otherwise, logging what the device mixes; after
    // every step, waits for the threads it woke.
    void Advance(uint32_t frames);
    // The longest step Advance asks of the mixer (the ALSA driver asks kMaxMixStepFrames).
    void SetMaxStepFrames(uint32_t frames);
    // The length of every step mixed so far.
    std::vector<uint32_t> Steps();
    // Everything mixed so far, one sample a frame; silence where nothing played.
    std::vector<int16_t> Played();
    uint64_t FramesPlayed();
    bool HasDevice();
    // Whether some buffer of the device plays.
    bool AnyPlaying();

    // ---- Capture ----
    // Delivers `bytes` to every started capture stream; waits for the capture threads it woke
    // unless `waitForThreads` is false.
    void Capture(const void *data, size_t bytes, bool waitForThreads = true);
    int StartedCaptures();

    VirtualClock &clock() { return clock_; }

    // ---- SoundBackend ----
    HRESULT OpenPlayback(const std::shared_ptr<SoundMixer> &mixer,
                         std::unique_ptr<PlaybackDriver> &out, std::stop_token stop) override;
    HRESULT ProbeCapture() override;
    HRESULT OpenCapture(const WAVEFORMATEX &format, CaptureSink &sink,
                        std::unique_ptr<CaptureStream> &out) override;
    HRESULT Fault(SoundCall call) override;

private:
    class Driver;
    class Stream;
    static void WaitForWokenThreads(const std::vector<Event *> &fired);

    std::mutex mutex_;
    std::deque<HRESULT> playbackResults_;
    HRESULT playbackThereafter_ = DS_OK;
    int playbackOpens_ = 0;
    HRESULT captureResult_ = DS_OK;
    std::map<SoundCall, HRESULT> faults_;
    std::weak_ptr<SoundMixer> mixer_;
    std::vector<CaptureSink *> started_;
    std::vector<int16_t> played_;
    uint32_t maxStepFrames_ = kMixRate / 200;
    std::vector<uint32_t> steps_;
    uint64_t framesPlayed_ = 0;
    VirtualClock clock_;
};

}  // namespace qk
