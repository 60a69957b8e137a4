// Test doubles of the player engine: a scripted decoder behind the channel's decoder factory,
// a display and a sound output that record their calls, and a clock that counts sleeps.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "codec/BaseDecode.h"
#include "codec/CodecHandle.h"
#include "display/ZVDirectDisplay.h"
#include "platform/Clock.h"
#include "player/PlayerSeams.h"

namespace enginetest {

// A picture or PCM block with its own bytes, handed out as a CodecFrame.
struct ScriptFrame {
    int kind = FRAME_KIND_PICTURE;
    int width = 0;
    int height = 0;
    uint32_t timestamp = 0;
    int frameRate = 0;
    uint32_t recordStatus = 0;
    std::vector<uint8_t> bytes;  // picture: Y, U, V without gaps; PCM: the samples
};

inline ScriptFrame Picture(int width, int height, uint8_t y = 50, uint32_t timestamp = 0) {
    ScriptFrame f;
    f.width = width;
    f.height = height;
    f.timestamp = timestamp;
    f.bytes.assign(size_t(width) * height + 2 * size_t(width / 2) * (height / 2), 128);
    std::fill(f.bytes.begin(), f.bytes.begin() + width * height, y);
    return f;
}

inline ScriptFrame Pcm(int bytes) {
    ScriptFrame f;
    f.kind = FRAME_KIND_PCM;
    f.bytes.assign(size_t(bytes), 7);
    return f;
}

inline ScriptFrame OfKind(int kind) {
    ScriptFrame f;
    f.kind = kind;
    return f;
}

// Fills `out` to point into `f` (as a decoder hands a frame out).
inline void ToCodecFrame(ScriptFrame &f, CodecFrame &out) {
    out = CodecFrame{};
    out.kind = f.kind;
    out.width = f.width;
    out.height = f.height;
    out.timestamp = f.timestamp;
    out.frameRate = f.frameRate;
    out.recordStatus = f.recordStatus;
    if (f.kind == FRAME_KIND_PICTURE) {
        const size_t luma = size_t(f.width) * f.height;
        const size_t chroma = size_t(f.width / 2) * (f.height / 2);
        out.planes[0] = f.bytes.data();
        out.planes[1] = f.bytes.data() + luma;
        out.planes[2] = f.bytes.data() + luma + chroma;
        out.strides[0] = f.width;
        out.strides[1] = out.strides[2] = f.width / 2;
    } else if (f.kind == FRAME_KIND_PCM) {
        out.planes[0] = f.bytes.data();
        out.strides[0] = int(f.bytes.size());
    }
}

// What the scripted decoders of a test did; shared by the test and its decoders.
struct DecoderLog {
    std::mutex mutex;
    std::deque<ScriptFrame> script;  // frames the reads hand out; an empty script reads null
    int openResult = 1;
    int seekResult = 0;
    std::atomic<int> reads{0};
    std::atomic<int> stops{0};
    std::vector<int> seeks;
    std::vector<CodecOpenParam> opens;
    // Runs inside each read (before the frame is taken), for tests that act from the thread.
    std::function<void(int read)> onRead;
};

class ScriptedDecode final : public BasicCodec::CBaseDecode {
public:
    ScriptedDecode(CodecOpenParam *param, DecoderLog &log) : CBaseDecode(param), log_(log) {}
    int Open() override { return log_.openResult; }
    CodecFrame *ReadFrame(int) override {
        const int read = ++log_.reads;
        if (log_.onRead)
            log_.onRead(read);
        std::lock_guard<std::mutex> lock(log_.mutex);
        if (log_.script.empty())
            return nullptr;
        current_ = std::move(log_.script.front());
        log_.script.pop_front();
        ToCodecFrame(current_, frame_);
        return &frame_;
    }
    void Stop() override { ++log_.stops; }
    int SetPlayTime(double seconds) override {
        std::lock_guard<std::mutex> lock(log_.mutex);
        log_.seeks.push_back(int(seconds));
        return log_.seekResult;
    }
    double GetPlayTime() override { return 12.9; }
    double GetTotalTime() override { return 61.5; }

private:
    DecoderLog &log_;
    ScriptFrame current_;
    CodecFrame frame_{};
};

// The log the factory's decoders write to (one test at a time).
inline DecoderLog *&CurrentDecoderLog() {
    static DecoderLog *log = nullptr;
    return log;
}

inline CodecHandle *MakeScriptedHandle(const CodecOpenParam *param) {
    auto *handle = new CodecHandle;
    handle->param = *param;
    handle->decoderType = param->decoderType;
    DecoderLog &log = *CurrentDecoderLog();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.opens.push_back(*param);
    }
    if (param->decoderType != 0)
        handle->decoder = std::make_unique<ScriptedDecode>(&handle->param, log);
    return handle;
}

// What the displays and sound outputs of a player saw.
struct OutputLog {
    std::mutex mutex;
    struct Made {
        DisplayMode mode;
        HWND window;
        int width;
        int height;
    };
    std::vector<Made> renderers;
    std::vector<uint8_t> shownFirstBytes;  // the first Y byte of each picture shown
    std::vector<HWND> shownWindows;
    std::atomic<int> clears{0};
    std::atomic<int> closes{0};
    std::vector<int> soundBlockMs;
    std::vector<int> pushes;  // byte counts
    // Runs in each ShowFrame before the draw callback.
    std::function<void()> onShow;

    using Shows = std::vector<std::pair<HWND, int>>;
    // (window, first luma byte) of every picture shown so far.
    Shows Shown() {
        std::lock_guard<std::mutex> lock(mutex);
        Shows shown;
        for (size_t i = 0; i < shownFirstBytes.size(); ++i)
            shown.emplace_back(shownWindows[i], shownFirstBytes[i]);
        return shown;
    }
};

class RecordingDisplay final : public CZVDirectDisplay {
public:
    RecordingDisplay(OutputLog &log, HWND window) : log_(log) { window_ = window; }
    void ShowFrame(const Yv12Picture *picture, int, int) override {
        {
            std::lock_guard<std::mutex> lock(log_.mutex);
            log_.shownFirstBytes.push_back(picture[0]);
            log_.shownWindows.push_back(window_);
        }
        shownInWindow_ = true;
        if (log_.onShow)
            log_.onShow();
        if (drawCallback_)
            drawCallback_(nullptr, callbackUser_);
    }
    void Clear() override { ++log_.clears; }
    void Close() override { ++log_.closes; }
    int SetShowRect(const RECT *) override { return 0; }

private:
    OutputLog &log_;
};

class RecordingSound final : public PlayerSound {
public:
    explicit RecordingSound(OutputLog &log) : log_(log) {}
    int Push(const uint8_t *, int length) override {
        std::lock_guard<std::mutex> lock(log_.mutex);
        log_.pushes.push_back(length);
        return 0;
    }

private:
    OutputLog &log_;
};

inline PlayerSeams RecordingSeams(OutputLog &log) {
    PlayerSeams seams;
    seams.openCodec = &MakeScriptedHandle;
    seams.makeRenderer = [&log](DisplayMode mode, HWND window, int width, int height) {
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            log.renderers.push_back({mode, window, width, height});
        }
        auto renderer = std::make_unique<CVideoRenderer>();
        if (DisplayModeMakesDisplay(mode))
            renderer->display = std::make_unique<RecordingDisplay>(log, window);
        return renderer;
    };
    seams.makeSound = [&log](int blockMs, std::stop_token) -> std::unique_ptr<PlayerSound> {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.soundBlockMs.push_back(blockMs);
        return std::make_unique<RecordingSound>(log);
    };
    return seams;
}

// A clock whose sleeps are counted and last no real time (a yield); its time is the real one.
class CountingClock final : public qk::Clock {
public:
    uint64_t NowMs() override {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    }
    void SleepMs(uint32_t ms) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeps_.push_back(ms);
        }
        std::this_thread::yield();
    }
    std::vector<uint32_t> Sleeps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }

private:
    std::mutex mutex_;
    std::vector<uint32_t> sleeps_;
};

// Installs a clock for a test's life.
class ClockInstaller {
public:
    explicit ClockInstaller(qk::Clock &clock) { qk::SetClock(&clock); }
    ~ClockInstaller() { qk::SetClock(nullptr); }
};

// Waits (real time, only to catch hangs) until `done` holds.
inline bool WaitFor(const std::function<bool()> &done, int timeoutMs = 5000) {
    for (int i = 0; i < timeoutMs; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace enginetest
