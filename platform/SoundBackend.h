// What the sound layer needs from a back end: a playback driver that pulls the mixed stream of
// the device, and capture streams that push captured bytes into a capture buffer. The ALSA back
// end is in force unless a test installs another (the fake, platform/testing/FakeSound.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/DirectSound.h"

namespace qk {

class SoundBufferCore;

// The calls of the layer whose results a back end may decide (the fake injects failures here).
enum class SoundCall {
    CreateSoundBuffer,
    QueryNotify,
    SetNotificationPositions,
    Play,
    Lock,
    Restore,
    CreateCaptureBuffer,
    CaptureStart,
    GetCurrentPosition,
};

// The mixer's step: the shortest spacing between the notification positions of the buffers it
// plays, kept within 10 to 40 ms. A step then enters at most one block of each player (their
// blocks are 16 ms and more) and never reads the block after it, which the player's refill thread
// writes when woken by that block's notification; and the mixer wakes no more often than the
// shortest block playing asks.
constexpr uint32_t kMinMixStepFrames = kMixRate / 100;
constexpr uint32_t kMaxMixStepFrames = kMixRate / 25;

// The device's mixer: every playing buffer of the device summed into one stream.
class SoundMixer {
public:
    // Mixes one step of every playing buffer into `out` (see above; no more than `maxFrames`
    // frames, and `maxFrames` of silence when nothing plays), advances their play positions, then
    // sets the events of the notification positions they entered (also added to `fired`). Gives
    // the frames mixed.
    uint32_t Mix(int16_t *out, uint32_t maxFrames, std::vector<Event *> *fired = nullptr);
    bool AnyPlaying();
    // Waits until some buffer plays, or until Interrupt. Gives whether a buffer plays.
    bool WaitForPlaying();
    void Interrupt();
    // The device went away (every buffer is lost) or came back (buffers may be restored).
    void SetDeviceGone(bool gone);
    bool DeviceGone();

private:
    friend class DirectSoundBuffer;
    void Add(SoundBufferCore *buffer);
    void Remove(SoundBufferCore *buffer);
    void PlayingChanged();
    bool AnyPlayingLocked();

    std::mutex mutex_;
    std::condition_variable playing_;
    std::vector<SoundBufferCore *> buffers_;
    std::vector<int32_t> sum_;
    std::vector<Event *> passed_;
    bool interrupted_ = false;
    bool deviceGone_ = false;
};

// Pulls the mixed stream from the mixer and plays it; owned by the device, stopped with it (a
// driver blocked on a device that stalled is not waited for long).
class PlaybackDriver {
public:
    virtual ~PlaybackDriver() = default;
};

// Where a capture stream delivers what it captured, in the buffer's format.
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    // Stores the bytes at the capture position and sets the events of the notification positions
    // passed (also added to `fired`).
    virtual void OnCaptured(const uint8_t *data, size_t bytes,
                            std::vector<Event *> *fired = nullptr) = 0;
};

// One open capture stream of one capture buffer. Stop returns when no delivery runs, and soon
// also on a device that stalled.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual HRESULT Start() = 0;
    virtual void Stop() = 0;
};

class SoundBackend {
public:
    virtual ~SoundBackend() = default;
    // Opens the default playback device and starts driving `mixer`. An open still running when
    // `stop` is asked gives up (DSERR_NODRIVER).
    virtual HRESULT OpenPlayback(const std::shared_ptr<SoundMixer> &mixer,
                                 std::unique_ptr<PlaybackDriver> &out, std::stop_token stop) = 0;
    // Whether a default capture device can be opened.
    virtual HRESULT ProbeCapture() = 0;
    // Opens the default capture device in `format`; deliveries go to `sink` between Start and Stop.
    virtual HRESULT OpenCapture(const WAVEFORMATEX &format, CaptureSink &sink,
                                std::unique_ptr<CaptureStream> &out) = 0;
    // The result of a call of the layer, before it acts: DS_OK unless the back end decides
    // otherwise.
    virtual HRESULT Fault(SoundCall) { return DS_OK; }
};

// The back end in force; never null.
SoundBackend &CurrentSoundBackend();
// Installs `backend` (the ALSA back end again when null); gives the one it replaces (null for
// ALSA).
SoundBackend *SetSoundBackend(SoundBackend *backend);
// The ALSA back end.
SoundBackend &AlsaSoundBackend();

}  // namespace qk
