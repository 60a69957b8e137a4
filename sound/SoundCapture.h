// Records the default capture device into a looping buffer of 64 blocks of 40 ms and hands
// every whole block captured to a callback, on a capture thread of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/DirectSound.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "qk_common.h"

// Whole blocks of captured PCM in the capture format, valid during the call, on the capture thread.
// The result is not read.
typedef int(QK_CALL *CaptureDataCallback)(const uint8_t *data, int length, void *user);

class CSoundCapture {
public:
    static constexpr uint32_t kBlocks = 64;

    CSoundCapture() = default;
    CSoundCapture(const CSoundCapture &) = delete;
    CSoundCapture &operator=(const CSoundCapture &) = delete;
    ~CSoundCapture();

    // Events and capture object: 0, or -2 (after the message) when there is no capture device.
    int Init();
    // Capture buffer, notifications, capture thread, capture running: 0, or 1 when capture did
    // not start (also while a capture already runs, which is left as it is).
    int Start(const qk::WAVEFORMATEX *format);
    int CreateBuffer(const qk::WAVEFORMATEX *format);
    int SetNotifications();
    static unsigned CaptureThreadProc(CSoundCapture *capture);
    // Stops capturing and ends the capture thread; no callback runs once it returns. Gives 0.
    int Stop();
    // Stop, then releases everything.
    void Teardown();

    // Takes effect from the next start; ignored while a capture thread runs.
    void SetCallback(CaptureDataCallback callback, void *user);

    uint32_t BlockBytes() const { return blockBytes_; }
    uint32_t BufferBytes() const { return bufferBytes_; }
    const qk::DSBPOSITIONNOTIFY &Notification(uint32_t i) const { return notifications_[i]; }
    bool HasDevice() const { return captureObject_ != nullptr; }
    bool Capturing() const { return thread_.Joinable(); }

private:
    // Hands every whole block captured since the last call to the callback.
    void DeliverCaptured();

    std::unique_ptr<qk::DirectSoundCapture> captureObject_;
    std::unique_ptr<qk::DirectSoundCaptureBuffer> buffer_;
    std::unique_ptr<qk::DirectSoundNotify> notify_;
    qk::WAVEFORMATEX format_ = {};
    qk::DSBPOSITIONNOTIFY notifications_[kBlocks] = {};
    std::unique_ptr<qk::Event> notifyEvent_;
    std::unique_ptr<qk::Event> stopEvent_;
    uint32_t bufferBytes_ = 0;
    uint32_t readOffset_ = 0;
    uint32_t blockBytes_ = 0;
    qk::Thread thread_;
    void *callbackUser_ = nullptr;
    CaptureDataCallback callback_ = nullptr;
};
