#include "sound/SoundCapture.h"

#include <cstring>
#include <new>

#include "platform/DiagnosticOutput.h"

CSoundCapture::~CSoundCapture() { Teardown(); }

int CSoundCapture::Init() {
    notifyEvent_ = std::make_unique<qk::Event>(qk::Event::Mode::ManualReset);
    stopEvent_ = std::make_unique<qk::Event>(qk::Event::Mode::ManualReset);
    for (qk::DSBPOSITIONNOTIFY &entry : notifications_)
        entry = {};
    bufferBytes_ = 0;
    blockBytes_ = 0;
    if (DirectSoundCaptureCreate(captureObject_) >= 0)
        return 0;
    captureObject_.reset();
    qk::ShowMessage("没有可用的音频采集设备", "音频测试");
    return -2;
}

int CSoundCapture::Start(const qk::WAVEFORMATEX *format) {
    // A second start while capturing would run two threads on one buffer.
    if (thread_.Joinable())
        return 1;
    // No device, no events (never opened), or a format without a block length.
    if (!format || format->nBlockAlign == 0 || !captureObject_ || !notifyEvent_)
        return 1;
    format_ = *format;
    if (!stopEvent_)
        stopEvent_ = std::make_unique<qk::Event>(qk::Event::Mode::ManualReset);
    // The buffer first: the thread reads it from its first wake-up on.
    if (CreateBuffer(&format_) == 1)
        return 1;
    if (!thread_.Start([this] { CaptureThreadProc(this); }))
        return 1;
    if (buffer_->Start(qk::DSCBSTART_LOOPING) < 0) {
        Stop();
        return 1;
    }
    return 0;
}

int CSoundCapture::CreateBuffer(const qk::WAVEFORMATEX *format) {
    notify_.reset();
    buffer_.reset();
    if (!format || format->nBlockAlign == 0 || !captureObject_)
        return 1;
    uint64_t block = format->nAvgBytesPerSec / 25;
    block -= block % format->nBlockAlign;
    if (block == 0 || block * kBlocks > qk::kMaxSoundBufferBytes)
        return 1;
    blockBytes_ = static_cast<uint32_t>(block);
    bufferBytes_ = static_cast<uint32_t>(block * kBlocks);
    qk::DSCBUFFERDESC desc{28, 0, bufferBytes_, 0, format};
    if (captureObject_->CreateCaptureBuffer(desc, buffer_) < 0) {
        buffer_.reset();
        return 1;
    }
    readOffset_ = 0;
    if (SetNotifications() == 1)
        return 1;
    return 0;
}

int CSoundCapture::SetNotifications() {
    if (!buffer_)
        return 1;
    if (buffer_->QueryNotify(notify_) < 0)
        return 1;
    for (uint32_t i = 0; i < kBlocks; ++i)
        notifications_[i] = {(i + 1) * blockBytes_ - 1, notifyEvent_.get()};
    return notify_->SetNotificationPositions(kBlocks, notifications_) < 0 ? 1 : 0;
}

unsigned CSoundCapture::CaptureThreadProc(CSoundCapture *capture) {
    qk::Event *events[2] = {capture->notifyEvent_.get(), capture->stopEvent_.get()};
    for (;;) {
        const int which = qk::WaitAny(events, 2);
        if (which != 0)
            break;  // the stop event, or a wait that cannot succeed
        capture->DeliverCaptured();
        events[0]->Reset();
    }
    return 0;
}

void CSoundCapture::DeliverCaptured() {
    if (!buffer_)
        return;
    uint32_t capturePosition = 0, readPosition = 0;
    if (buffer_->GetCurrentPosition(&capturePosition, &readPosition) < 0)
        return;
    int64_t available = int64_t(readPosition) - readOffset_;
    if (available < 0)
        available += bufferBytes_;
    available -= available % blockBytes_;
    if (available == 0)
        return;
    void *part1 = nullptr, *part2 = nullptr;
    uint32_t bytes1 = 0, bytes2 = 0;
    if (buffer_->Lock(readOffset_, static_cast<uint32_t>(available), &part1, &bytes1, &part2,
                      &bytes2, 0) < 0)
        return;
    // Without memory for the copy the blocks are passed over.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[available]);
    if (copy) {
        std::memcpy(copy.get(), part1, bytes1);
        if (part2)
            std::memcpy(copy.get() + bytes1, part2, bytes2);
    }
    readOffset_ = (readOffset_ + bytes1 + bytes2) % bufferBytes_;
    buffer_->Unlock(part1, bytes1, part2, bytes2);
    if (copy && callback_)
        callback_(copy.get(), static_cast<int>(available), callbackUser_);
}

int CSoundCapture::Stop() {
    if (!buffer_ && !thread_.Joinable())
        return 0;
    if (buffer_)
        buffer_->Stop();
    if (stopEvent_)
        stopEvent_->Set();
    // From the callback (on the capture thread itself) the thread cannot be waited for; it ends
    // after the callback returns, and its stop event must stay until then.
    if (thread_.Joinable() && !thread_.Join())
        return 0;
    stopEvent_.reset();
    return 0;
}

void CSoundCapture::Teardown() {
    Stop();
    notify_.reset();
    buffer_.reset();
    captureObject_.reset();
    notifyEvent_.reset();
    stopEvent_.reset();
}

void CSoundCapture::SetCallback(CaptureDataCallback callback, void *user) {
    if (thread_.Joinable())
        return;
    callback_ = callback;
    callbackUser_ = user;
}
