/*
 * Joins a capture device to an encoder and to the host: captured blocks arrive in OnCaptureData,
 * go through Push into the encode channel and come back coded in OnEncodedData, which calls the
 * host's data callback. Open comes before Start, and Close before another Open. Both static
 * callbacks get the capture object as their user pointer.
 */
#include "player/AVCapture.h"

#include <new>

#include "player/EncodeChannel.h"
#include "sound/SoundInput.h"

CAVCapture::CAVCapture() = default;

CAVCapture::~CAVCapture() { Close(); }

int CAVCapture::Open(int audioCode, int sampleRate, int bitsPerSample, int channels) {
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        // An input still held from an earlier Open, even one that failed at the device, makes this
        // one return -1 until Close has dropped it.
        if (input_)
            return -1;
        input_.reset(new (std::nothrow) CSoundInput);
        if (!input_)
            return -1;
        if (const int opened = input_->Open(sampleRate, bitsPerSample, channels); opened != 0)
            return opened;
        input_->SetDataCallback(&CAVCapture::OnCaptureData, this);
    }

    if (channel_)
        return 0;
    channel_.reset(new (std::nothrow) CEncodeChannel);
    if (!channel_)
        return -1;
    if (channel_->CreateEncoder(audioCode, sampleRate, bitsPerSample, channels) != 0)
        return -1;
    channel_->SetOutputCallback(&CAVCapture::OnEncodedData, this);
    return channel_->Start();
}

int CAVCapture::Start() {
    std::lock_guard<std::mutex> lock(inputMutex_);
    return input_ ? input_->Start() : -1;
}

int CAVCapture::Stop() {
    {
        // The source is stopped before the queue is dropped; the other way round, a block captured
        // in between would still be coded.
        std::lock_guard<std::mutex> lock(inputMutex_);
        if (input_ && input_->Capture())
            input_->Capture()->Stop();
    }
    if (channel_)
        channel_->Discard();
    return 0;
}

int CAVCapture::Close() {
    if (InsideDataCallback())
        return -1;
    {
        // The capture side goes first because OnCaptureData uses channel_ without a lock: the
        // channel may be freed only when no more captured blocks can come.
        std::lock_guard<std::mutex> lock(inputMutex_);
        if (input_ && input_->Capture())
            input_->Capture()->Teardown();
        input_.reset();
    }
    if (channel_) {
        channel_->Close();
        channel_.reset();
    }
    return 0;
}

int CAVCapture::QueuedDeliveries() const { return channel_ ? channel_->QueuedDeliveries() : 0; }

int CAVCapture::SetAVDataCallBack(void *handle, AVDataCallBack fn, void *user) {
    dataCallback_.Set(handle, fn, user);
    return 0;
}

int CAVCapture::SetMSGCallBack(void *, MSGCallBack, void *) { return 0; }

int CAVCapture::OnCaptureData(const uint8_t *data, int length, void *capture) {
    auto *self = static_cast<CAVCapture *>(capture);
    if (self->channel_)
        self->channel_->Push(data, length);
    return 0;
}

int CAVCapture::OnEncodedData(const void *data, int length, void *capture) {
    auto *self = static_cast<CAVCapture *>(capture);
    self->dataCallback_.Call([&](const HostCallback<AVDataCallBack>::Target &target) {
        target.fn(target.handle, data, length, 0, target.user);
    });
    return 0;
}
