// A sound layer with the shape of DirectSound, which the sound classes use: a process-wide
// playback device, looping sound buffers with notification positions that set events when the
// play position enters them, two-part Lock / Unlock, and capture buffers with the same. Every
// playing buffer is mixed into one stream of the back end in force (ALSA, or the
// fake of the tests; see SoundBackend.h).
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

#include "platform/Event.h"
#include "platform/WindowTypes.h"

namespace qk {

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000A);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096);
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT DSERR_GENERIC = static_cast<HRESULT>(0x80004005);

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint32_t DSSCL_NORMAL = 1;
constexpr uint32_t DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;
constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x8000;
constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x10000;
constexpr uint32_t DSBPLAY_LOOPING = 1;
constexpr uint32_t DSCBSTART_LOOPING = 1;

// The one format the playback device mixes: 16-bit signed little-endian mono at 8000 Hz.
constexpr uint32_t kMixRate = 8000;

// The largest playback or capture buffer the layer makes, in bytes.
constexpr uint32_t kMaxSoundBufferBytes = 0x0FFFFFFF;

struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

struct DSBPOSITIONNOTIFY {
    uint32_t dwOffset;
    Event *hEventNotify;
};

struct DSBUFFERDESC {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwBufferBytes;
    uint32_t dwReserved;
    const WAVEFORMATEX *lpwfxFormat;
};

struct DSCBUFFERDESC {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwBufferBytes;
    uint32_t dwReserved;
    const WAVEFORMATEX *lpwfxFormat;
};

class SoundBufferCore;

// The notification positions of a buffer: each entry's event is set when the play (or capture)
// position enters (passes) its offset. Set while the buffer is stopped.
class DirectSoundNotify {
public:
    explicit DirectSoundNotify(std::shared_ptr<SoundBufferCore> core) : core_(std::move(core)) {}
    HRESULT SetNotificationPositions(uint32_t count, const DSBPOSITIONNOTIFY *table);

private:
    std::shared_ptr<SoundBufferCore> core_;
};

// What both buffer kinds share: memory, a two-part lock, notifications.
class SoundBufferBase {
public:
    virtual ~SoundBufferBase();
    // Gives the bytes from offset (up to the end of the buffer) as the first part and the rest,
    // from the start of the buffer, as the second (null and 0 when the range does not wrap).
    // What is written through the parts reaches the buffer at Unlock. One lock at a time.
    HRESULT Lock(uint32_t offset, uint32_t bytes, void **part1, uint32_t *bytes1, void **part2,
                 uint32_t *bytes2, uint32_t flags);
    HRESULT Unlock(void *part1, uint32_t bytes1, void *part2, uint32_t bytes2);
    HRESULT QueryNotify(std::unique_ptr<DirectSoundNotify> &out);

protected:
    explicit SoundBufferBase(std::shared_ptr<SoundBufferCore> core) : core_(std::move(core)) {}
    std::shared_ptr<SoundBufferCore> core_;
};

// A playback buffer of the device's format, looping or played once.
class DirectSoundBuffer : public SoundBufferBase {
public:
    explicit DirectSoundBuffer(std::shared_ptr<SoundBufferCore> core);
    ~DirectSoundBuffer() override;
    HRESULT Play(uint32_t reserved1, uint32_t priority, uint32_t flags);
    HRESULT Stop();
    // Gives a lost buffer back its memory (silent); fails while the device is still gone.
    HRESULT Restore();
    HRESULT GetCurrentPosition(uint32_t *play, uint32_t *write);
};

class PlaybackDriver;
class SoundMixer;

// The process-wide playback device.
class DirectSound {
public:
    DirectSound(std::shared_ptr<SoundMixer> mixer, std::unique_ptr<PlaybackDriver> driver);
    ~DirectSound();
    HRESULT SetCooperativeLevel(HWND window, uint32_t level);
    // Buffers are made silent. Only the device's own format is accepted (DSERR_BADFORMAT).
    HRESULT CreateSoundBuffer(const DSBUFFERDESC &desc, std::unique_ptr<DirectSoundBuffer> &out);

private:
    std::shared_ptr<SoundMixer> mixer_;
    std::unique_ptr<PlaybackDriver> driver_;
};

// Opens the default playback device: DS_OK, DSERR_ALLOCATED (busy), DSERR_NODRIVER (none, or
// an open still running when `stop` is asked).
HRESULT DirectSoundCreate(std::shared_ptr<DirectSound> &out, std::stop_token stop = {});

class CaptureStream;

// A looping capture buffer in the format it was made with.
class DirectSoundCaptureBuffer : public SoundBufferBase {
public:
    DirectSoundCaptureBuffer(std::shared_ptr<SoundBufferCore> core,
                             std::unique_ptr<CaptureStream> stream);
    ~DirectSoundCaptureBuffer() override;
    HRESULT Start(uint32_t flags);
    HRESULT Stop();
    // Both positions are the end of what has been captured: everything before it may be read.
    HRESULT GetCurrentPosition(uint32_t *capture, uint32_t *read);

private:
    std::unique_ptr<CaptureStream> stream_;
};

// The default capture device.
class DirectSoundCapture {
public:
    HRESULT CreateCaptureBuffer(const DSCBUFFERDESC &desc,
                                std::unique_ptr<DirectSoundCaptureBuffer> &out);
};

// Opens the default capture device: DS_OK, DSERR_ALLOCATED, DSERR_NODRIVER.
HRESULT DirectSoundCaptureCreate(std::unique_ptr<DirectSoundCapture> &out);

}  // namespace qk
