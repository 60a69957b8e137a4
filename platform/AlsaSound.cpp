// The ALSA back end of the sound layer: the device's mixed stream goes to the "default" playback
// device as S16_LE mono 8000 Hz (ALSA resamples), capture reads the "default" capture device in
// the format asked for. A device that paces itself (blocking writes and reads) drives the
// positions; one that does not (ALSA's null and file plugins) is paced by the monotonic clock.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/Clock.h"
#include "platform/SoundBackend.h"
#include "platform/Thread.h"

namespace qk {
namespace {

// What ALSA may hold ahead of the play position.
constexpr unsigned kLatencyUs = 60000;
// A playback device lost on the way is opened again this often.
constexpr uint64_t kReopenIntervalMs = 500;
// Capture is read in pieces of 1/25 s.
constexpr uint32_t kReadsPerSecond = 25;

struct PcmCloser {
    void operator()(snd_pcm_t *pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

HRESULT OpenPcm(snd_pcm_stream_t direction, snd_pcm_format_t format, unsigned channels,
                unsigned rate, PcmHandle &out) {
    snd_pcm_t *raw = nullptr;
    // Opened without blocking, so that a busy device answers at once instead of waiting.
    int err = snd_pcm_open(&raw, "default", direction, SND_PCM_NONBLOCK);
    if (err < 0)
        return err == -EBUSY ? DSERR_ALLOCATED : DSERR_NODRIVER;
    PcmHandle pcm(raw);
    if (snd_pcm_nonblock(raw, 0) < 0)
        return DSERR_NODRIVER;
    err = snd_pcm_set_params(raw, format, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                             kLatencyUs);
    if (err < 0)
        return err == -EBUSY ? DSERR_ALLOCATED : err == -EINVAL ? DSERR_BADFORMAT : DSERR_NODRIVER;
    out = std::move(pcm);
    return DS_OK;
}

// Keeps a stream at most `leadMs` ahead of the monotonic clock.
class StreamPacer {
public:
    void Restart(uint32_t rate, uint32_t leadMs) {
        rate_ = rate;
        leadMs_ = leadMs;
        startMs_ = CurrentClock().NowMs();
        frames_ = 0;
    }
    void Account(uint64_t frames) {
        frames_ += frames;
        const uint64_t dueMs = startMs_ + frames_ * 1000 / rate_;
        const uint64_t nowMs = CurrentClock().NowMs();
        if (dueMs > nowMs + leadMs_)
            SleepMs(static_cast<uint32_t>(dueMs - nowMs - leadMs_));
    }
    uint64_t ElapsedStreamMs() const { return frames_ * 1000 / rate_; }

private:
    uint32_t rate_ = 1;
    uint32_t leadMs_ = 0;
    uint64_t startMs_ = 0;
    uint64_t frames_ = 0;
};

bool Recoverable(long err) { return err == -EPIPE || err == -ESTRPIPE || err == -EINTR; }

class AlsaPlaybackDriver final : public PlaybackDriver {
public:
    AlsaPlaybackDriver(std::shared_ptr<SoundMixer> mixer, PcmHandle pcm)
        : mixer_(std::move(mixer)), pcm_(std::move(pcm)) {}
    ~AlsaPlaybackDriver() override {
        quit_ = true;
        mixer_->Interrupt();
        thread_.Join();
    }
    bool Start() {
        return thread_.Start([this] { Run(); });
    }

private:
    // Begins a stream: the device's own buffer is filled with silence first, so that the mixer
    // then runs in step with the device and never more than one step ahead of the refill threads
    // it notifies. A device that swallows that silence at once does not pace itself; the
    // monotonic clock paces it instead.
    void BeginStream() {
        pacer_.Restart(kMixRate, 0);
        devicePaces_ = false;
        if (!pcm_)
            return;
        snd_pcm_prepare(pcm_.get());
        snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
        if (snd_pcm_get_params(pcm_.get(), &bufferFrames, &periodFrames) < 0 || bufferFrames == 0)
            return;
        std::vector<int16_t> silence(bufferFrames, 0);
        if (!Write(silence.data(), static_cast<uint32_t>(bufferFrames)))
            return;
        const snd_pcm_sframes_t avail = snd_pcm_avail(pcm_.get());
        devicePaces_ = avail >= 0 && static_cast<snd_pcm_uframes_t>(avail) < bufferFrames / 2;
    }

    // False when the device went away; every buffer is then lost until it is back and restored.
    bool Write(const int16_t *samples, uint32_t frames) {
        while (pcm_ && frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), samples, frames);
            if (n < 0 && Recoverable(n) && snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) == 0)
                continue;
            if (n < 0) {
                pcm_.reset();
                mixer_->SetDeviceGone(true);
                lostAtMs_ = pacer_.ElapsedStreamMs();
                devicePaces_ = false;
                return false;
            }
            samples += n;
            frames -= static_cast<uint32_t>(n);
        }
        return pcm_ != nullptr;
    }

    void TryReopen() {
        if (pacer_.ElapsedStreamMs() - lostAtMs_ < kReopenIntervalMs)
            return;
        lostAtMs_ = pacer_.ElapsedStreamMs();
        if (OpenPcm(SND_PCM_STREAM_PLAYBACK, SND_PCM_FORMAT_S16_LE, 1, kMixRate, pcm_) != DS_OK)
            return;
        mixer_->SetDeviceGone(false);
        BeginStream();
    }

    void Run() {
        std::vector<int16_t> step(kMaxMixStepFrames);
        while (!quit_) {
            if (!mixer_->AnyPlaying()) {
                // Nothing plays: let the device play out what it holds and wait.
                if (pcm_)
                    snd_pcm_drain(pcm_.get());
                if (!mixer_->WaitForPlaying())
                    break;
            }
            BeginStream();
            lostAtMs_ = 0;
            while (!quit_ && mixer_->AnyPlaying()) {
                if (!pcm_)
                    TryReopen();
                const uint32_t frames = mixer_->Mix(step.data(), kMaxMixStepFrames);
                Write(step.data(), frames);
                if (!devicePaces_)
                    pacer_.Account(frames);
            }
        }
    }

    std::shared_ptr<SoundMixer> mixer_;
    PcmHandle pcm_;
    StreamPacer pacer_;
    bool devicePaces_ = false;
    uint64_t lostAtMs_ = 0;
    std::atomic<bool> quit_{false};
    Thread thread_;
};

class AlsaCaptureStream final : public CaptureStream {
public:
    AlsaCaptureStream(PcmHandle pcm, const WAVEFORMATEX &format, CaptureSink &sink)
        : pcm_(std::move(pcm)), format_(format), sink_(sink) {}
    ~AlsaCaptureStream() override { Stop(); }

    HRESULT Start() override {
        if (thread_.Joinable())
            return DS_OK;
        if (snd_pcm_prepare(pcm_.get()) < 0)
            return DSERR_NODRIVER;
        quit_ = false;
        return thread_.Start([this] { Run(); }) ? DS_OK : DSERR_OUTOFMEMORY;
    }

    void Stop() override {
        quit_ = true;
        if (thread_.Join())
            snd_pcm_drop(pcm_.get());
    }

private:
    void Run() {
        // 40 ms a read, the block length capture buffers notify at: one wake-up a block, where
        // reads of 10 ms woke the thread four times for each block the reader waits for.
        const uint32_t chunkFrames =
            std::max<uint32_t>(1, format_.nSamplesPerSec / kReadsPerSecond);
        std::vector<uint8_t> chunk(size_t(chunkFrames) * format_.nBlockAlign);
        StreamPacer pacer;
        pacer.Restart(format_.nSamplesPerSec, 10);
        while (!quit_) {
            snd_pcm_sframes_t n = snd_pcm_readi(pcm_.get(), chunk.data(), chunkFrames);
            if (n < 0) {
                if (!Recoverable(n) || snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) < 0)
                    SleepMs(10);
                continue;
            }
            sink_.OnCaptured(chunk.data(), size_t(n) * format_.nBlockAlign);
            pacer.Account(static_cast<uint64_t>(n));
        }
    }

    PcmHandle pcm_;
    const WAVEFORMATEX format_;
    CaptureSink &sink_;
    std::atomic<bool> quit_{false};
    Thread thread_;
};

bool AlsaFormat(const WAVEFORMATEX &format, snd_pcm_format_t &out) {
    switch (format.wBitsPerSample) {
    case 8: out = SND_PCM_FORMAT_U8; return true;
    case 16: out = SND_PCM_FORMAT_S16_LE; return true;
    case 24: out = SND_PCM_FORMAT_S24_3LE; return true;
    case 32: out = SND_PCM_FORMAT_S32_LE; return true;
    default: return false;
    }
}

class AlsaBackend final : public SoundBackend {
public:
    HRESULT OpenPlayback(const std::shared_ptr<SoundMixer> &mixer,
                         std::unique_ptr<PlaybackDriver> &out, std::stop_token) override {
        PcmHandle pcm;
        HRESULT hr = OpenPcm(SND_PCM_STREAM_PLAYBACK, SND_PCM_FORMAT_S16_LE, 1, kMixRate, pcm);
        if (hr != DS_OK)
            return hr;
        auto driver = std::make_unique<AlsaPlaybackDriver>(mixer, std::move(pcm));
        if (!driver->Start())
            return DSERR_OUTOFMEMORY;
        out = std::move(driver);
        return DS_OK;
    }

    HRESULT ProbeCapture() override {
        snd_pcm_t *raw = nullptr;
        int err = snd_pcm_open(&raw, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (err < 0)
            return err == -EBUSY ? DSERR_ALLOCATED : DSERR_NODRIVER;
        snd_pcm_close(raw);
        return DS_OK;
    }

    HRESULT OpenCapture(const WAVEFORMATEX &format, CaptureSink &sink,
                        std::unique_ptr<CaptureStream> &out) override {
        snd_pcm_format_t alsaFormat;
        if (!AlsaFormat(format, alsaFormat))
            return DSERR_BADFORMAT;
        PcmHandle pcm;
        HRESULT hr = OpenPcm(SND_PCM_STREAM_CAPTURE, alsaFormat, format.nChannels,
                             format.nSamplesPerSec, pcm);
        if (hr != DS_OK)
            return hr;
        out = std::make_unique<AlsaCaptureStream>(std::move(pcm), format, sink);
        return DS_OK;
    }
};

}  // namespace

SoundBackend &AlsaSoundBackend() {
    static AlsaBackend backend;
    return backend;
}

}  // namespace qk
