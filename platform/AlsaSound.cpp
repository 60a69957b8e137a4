// The ALSA back end of the sound layer: the device's mixed stream goes to the "default" playback
// device as S16_LE mono 8000 Hz (ALSA resamples), capture reads the "default" capture device in
// the format asked for. A device that paces itself drives the positions; one that does not
// (ALSA's null and file plugins) is paced by the monotonic clock.
//
// A device may stall: stop taking or giving sound, or block inside ALSA (the file plugin opens,
// writes and reads its files with blocking calls, so a FIFO that nobody opens or reads holds
// them for good). Devices are therefore opened, written and read without blocking, with waits
// that time out, and every call that may block anyway runs on a thread of its own that its owner
// waits for only a bounded time: a thread still blocked then is left to end by itself, and it
// owns what it uses (the PCM handle included), so nothing it touches goes away under it.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/SoundBackend.h"

namespace qk {
namespace {

// What ALSA may hold ahead of the play position.
constexpr unsigned kLatencyUs = 60000;
// A playback device lost on the way is opened again this often.
constexpr uint64_t kReopenIntervalMs = 500;
// Capture is read in pieces of 1/25 s.
constexpr uint32_t kReadsPerSecond = 25;
// The longest wait for a device to take or give sound before its thread looks at its quit flag.
constexpr int kDeviceWaitMs = 50;
// An open of a device that takes longer fails (the device is taken for missing).
constexpr auto kOpenTimeout = std::chrono::milliseconds(2000);
// How long a close or the device's destruction waits for a device thread to end.
constexpr auto kThreadEndTimeout = std::chrono::milliseconds(500);

struct PcmCloser {
    void operator()(snd_pcm_t *pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

// Opens the default device of `direction` without blocking: a busy device answers at once.
HRESULT OpenDefault(snd_pcm_stream_t direction, PcmHandle &out) {
    snd_pcm_t *raw = nullptr;
    int err = snd_pcm_open(&raw, "default", direction, SND_PCM_NONBLOCK);
    if (err < 0)
        return err == -EBUSY ? DSERR_ALLOCATED : DSERR_NODRIVER;
    out.reset(raw);
    return DS_OK;
}

// The device opened and set up; it stays nonblocking.
HRESULT OpenPcm(snd_pcm_stream_t direction, snd_pcm_format_t format, unsigned channels,
                unsigned rate, PcmHandle &out) {
    PcmHandle pcm;
    if (HRESULT hr = OpenDefault(direction, pcm); hr != DS_OK)
        return hr;
    int err = snd_pcm_set_params(pcm.get(), format, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate,
                                 1, kLatencyUs);
    if (err < 0)
        return err == -EBUSY ? DSERR_ALLOCATED : err == -EINVAL ? DSERR_BADFORMAT : DSERR_NODRIVER;
    out = std::move(pcm);
    return DS_OK;
}

// An open given up on and still blocked inside ALSA, for each direction. While one is, later
// opens of that direction find the device busy (which a player tries again after a while)
// instead of leaving one more thread behind.
std::atomic<bool> g_openBlocked[2];

struct PendingOpen {
    std::mutex mutex;
    std::condition_variable_any finished;
    // Guarded by mutex.
    bool done = false;
    bool givenUp = false;
    HRESULT result = DSERR_NODRIVER;
    PcmHandle pcm;
};

// Runs `open` on a thread of its own and waits for it until `stop` is asked or kOpenTimeout
// passes; an open given up on fails with DSERR_NODRIVER, and its thread, left to itself, closes
// what it opens.
HRESULT OpenWithin(snd_pcm_stream_t direction, std::function<HRESULT(PcmHandle &)> open,
                   std::stop_token stop, PcmHandle &out) {
    std::atomic<bool> &blocked = g_openBlocked[direction == SND_PCM_STREAM_CAPTURE];
    if (stop.stop_requested())
        return DSERR_NODRIVER;
    if (blocked.load())
        return DSERR_ALLOCATED;
    std::shared_ptr<PendingOpen> pending;
    std::thread opener;
    try {
        pending = std::make_shared<PendingOpen>();
        opener = std::thread([pending, open = std::move(open), &blocked] {
            PcmHandle pcm;
            const HRESULT result = open(pcm);
            std::lock_guard<std::mutex> lock(pending->mutex);
            if (pending->givenUp) {
                pcm.reset();  // closed before the next open may run
                blocked = false;
                return;
            }
            pending->done = true;
            pending->result = result;
            pending->pcm = std::move(pcm);
            pending->finished.notify_all();
        });
    } catch (const std::exception &) {
        return DSERR_OUTOFMEMORY;
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->finished.wait_for(lock, stop, kOpenTimeout, [&] { return pending->done; })) {
        pending->givenUp = true;
        blocked = true;
        lock.unlock();
        opener.detach();
        return DSERR_NODRIVER;
    }
    out = std::move(pending->pcm);
    const HRESULT result = pending->result;
    lock.unlock();
    opener.join();
    return result;
}

// A thread that its owner waits for only up to kThreadEndTimeout; one still running then is
// detached and ends by itself. Its body must own everything it uses.
class BoundedThread {
public:
    ~BoundedThread() { Join(); }
    bool Start(std::function<void()> body) {
        try {
            std::promise<void> ended;
            ended_ = ended.get_future();
            thread_ = std::thread([ended = std::move(ended), body = std::move(body)]() mutable {
                body();
                ended.set_value();
            });
        } catch (const std::exception &) {
            return false;
        }
        return true;
    }
    // False when the thread was left running (or none ran).
    bool Join() {
        if (!thread_.joinable())
            return false;
        const bool ended = ended_.wait_for(kThreadEndTimeout) == std::future_status::ready;
        if (ended)
            thread_.join();
        else
            thread_.detach();
        return ended;
    }
    bool Joinable() const { return thread_.joinable(); }

private:
    std::future<void> ended_;
    std::thread thread_;
};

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

// After a transfer gave -EAGAIN: waits for the device, and gives -EAGAIN to try the transfer
// again, or the wait's own error, which the caller handles as the transfer's.
snd_pcm_sframes_t WaitForDevice(snd_pcm_t *pcm) {
    const int waited = snd_pcm_wait(pcm, kDeviceWaitMs);
    return waited < 0 ? waited : -EAGAIN;
}

// The playback stream of the device and the thread's state, shared by the driver and its
// thread. Every field but `quit_` belongs to the thread.
class PlaybackWriter {
public:
    PlaybackWriter(std::shared_ptr<SoundMixer> mixer, PcmHandle pcm)
        : mixer_(std::move(mixer)), pcm_(std::move(pcm)) {}

    void Run() {
        std::vector<int16_t> step(kMaxMixStepFrames);
        while (!quit_) {
            if (!mixer_->AnyPlaying()) {
                // Nothing plays: let the device play out what it holds and wait.
                Drain();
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
        // Closed here, within the time the driver waits for this thread: a close drops what
        // the device holds, which may block as a write does.
        pcm_.reset();
    }

    // Ends Run, from any thread: its writes and waits look at the flag, and its wait for sound
    // to play ends.
    void Quit() {
        quit_ = true;
        mixer_->Interrupt();
    }

private:
    std::atomic<bool> quit_{false};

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

    // Writes all the frames, waiting for room while the device is full; a device that takes
    // nothing more keeps the thread here, looking at its quit flag. False when the device went
    // away (every buffer is then lost until it is back and restored) or on the quit_.
    bool Write(const int16_t *samples, uint32_t frames) {
        while (pcm_ && frames > 0 && !quit_) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), samples, frames);
            if (n == -EAGAIN && (n = WaitForDevice(pcm_.get())) == -EAGAIN)
                continue;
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
        return pcm_ && frames == 0;
    }

    // A nonblocking drain goes on by itself: it is waited for as long as the device's buffer
    // lasts, or until the quit_.
    void Drain() {
        if (!pcm_ || snd_pcm_drain(pcm_.get()) != -EAGAIN)
            return;
        for (unsigned waitedUs = 0; waitedUs < 2 * kLatencyUs && !quit_ &&
                                    snd_pcm_state(pcm_.get()) == SND_PCM_STATE_DRAINING;
             waitedUs += 10000)
            SleepMs(10);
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

    const std::shared_ptr<SoundMixer> mixer_;
    PcmHandle pcm_;
    StreamPacer pacer_;
    bool devicePaces_ = false;
    uint64_t lostAtMs_ = 0;
};

class AlsaPlaybackDriver final : public PlaybackDriver {
public:
    AlsaPlaybackDriver(std::shared_ptr<SoundMixer> mixer, PcmHandle pcm)
        : writer_(std::make_shared<PlaybackWriter>(std::move(mixer), std::move(pcm))) {}
    ~AlsaPlaybackDriver() override {
        writer_->Quit();
        thread_.Join();
    }
    bool Start() {
        return thread_.Start([writer = writer_] { writer->Run(); });
    }

private:
    std::shared_ptr<PlaybackWriter> writer_;
    BoundedThread thread_;
};

// The capture stream and the thread's state, shared by the stream and its thread.
struct CaptureReader {
    CaptureReader(PcmHandle device, const WAVEFORMATEX &captureFormat)
        : pcm(std::move(device)), format(captureFormat) {}

    void Run() {
        // 40 ms a read, the block length capture buffers notify at: one wake-up a block, where
        // reads of 10 ms woke the thread four times for each block the reader waits for.
        const uint32_t chunkFrames = std::max<uint32_t>(1, format.nSamplesPerSec / kReadsPerSecond);
        std::vector<uint8_t> chunk(size_t(chunkFrames) * format.nBlockAlign);
        StreamPacer pacer;
        pacer.Restart(format.nSamplesPerSec, 10);
        // Nonblocking reads give what the device holds: a chunk is filled over several.
        uint32_t filled = 0;
        while (!quit) {
            snd_pcm_sframes_t n =
                snd_pcm_readi(pcm.get(), chunk.data() + size_t(filled) * format.nBlockAlign,
                              chunkFrames - filled);
            if (n == -EAGAIN && (n = WaitForDevice(pcm.get())) == -EAGAIN)
                continue;
            if (n < 0) {
                if (!Recoverable(n) || snd_pcm_recover(pcm.get(), static_cast<int>(n), 1) < 0)
                    SleepMs(10);
                continue;
            }
            pacer.Account(static_cast<uint64_t>(n));
            filled += static_cast<uint32_t>(n);
            if (filled < chunkFrames)
                continue;
            filled = 0;
            std::lock_guard<std::mutex> lock(deliveryMutex);
            if (!sink)
                break;
            sink->OnCaptured(chunk.data(), chunk.size());
        }
        // Stopped here, within the time the stream waits for this thread: a drop may block as
        // a read does.
        snd_pcm_drop(pcm.get());
    }

    const PcmHandle pcm;
    const WAVEFORMATEX format;
    std::atomic<bool> quit{false};
    // Guarded by deliveryMutex, held through each delivery: where they go, null once stopped.
    std::mutex deliveryMutex;
    CaptureSink *sink = nullptr;
};

class AlsaCaptureStream final : public CaptureStream {
public:
    AlsaCaptureStream(PcmHandle pcm, const WAVEFORMATEX &format, CaptureSink &sink)
        : reader_(std::make_shared<CaptureReader>(std::move(pcm), format)), sink_(sink) {}
    ~AlsaCaptureStream() override { Stop(); }

    HRESULT Start() override {
        if (thread_.Joinable())
            return DS_OK;
        // A stream whose reader was left blocked inside ALSA is not read again.
        if (stalled_ || snd_pcm_prepare(reader_->pcm.get()) < 0)
            return DSERR_NODRIVER;
        reader_->quit = false;
        {
            std::lock_guard<std::mutex> lock(reader_->deliveryMutex);
            reader_->sink = &sink_;
        }
        return thread_.Start([reader = reader_] { reader->Run(); }) ? DS_OK : DSERR_OUTOFMEMORY;
    }

    // Returns when no delivery runs, and none comes after, even from a reader left blocked.
    void Stop() override {
        {
            std::lock_guard<std::mutex> lock(reader_->deliveryMutex);
            reader_->sink = nullptr;
        }
        reader_->quit = true;
        if (!thread_.Joinable())
            return;
        if (!thread_.Join())
            stalled_ = true;
    }

private:
    std::shared_ptr<CaptureReader> reader_;
    CaptureSink &sink_;
    bool stalled_ = false;
    BoundedThread thread_;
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
                         std::unique_ptr<PlaybackDriver> &out, std::stop_token stop) override {
        PcmHandle pcm;
        HRESULT hr = OpenWithin(
            SND_PCM_STREAM_PLAYBACK,
            [](PcmHandle &opened) {
                return OpenPcm(SND_PCM_STREAM_PLAYBACK, SND_PCM_FORMAT_S16_LE, 1, kMixRate, opened);
            },
            std::move(stop), pcm);
        if (hr != DS_OK)
            return hr;
        auto driver = std::make_unique<AlsaPlaybackDriver>(mixer, std::move(pcm));
        if (!driver->Start())
            return DSERR_OUTOFMEMORY;
        out = std::move(driver);
        return DS_OK;
    }

    HRESULT ProbeCapture() override {
        PcmHandle pcm;
        return OpenWithin(
            SND_PCM_STREAM_CAPTURE,
            [](PcmHandle &opened) { return OpenDefault(SND_PCM_STREAM_CAPTURE, opened); }, {}, pcm);
    }

    HRESULT OpenCapture(const WAVEFORMATEX &format, CaptureSink &sink,
                        std::unique_ptr<CaptureStream> &out) override {
        snd_pcm_format_t alsaFormat;
        if (!AlsaFormat(format, alsaFormat))
            return DSERR_BADFORMAT;
        PcmHandle pcm;
        HRESULT hr = OpenWithin(
            SND_PCM_STREAM_CAPTURE,
            [=](PcmHandle &opened) {
                return OpenPcm(SND_PCM_STREAM_CAPTURE, alsaFormat, format.nChannels,
                               format.nSamplesPerSec, opened);
            },
            {}, pcm);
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
