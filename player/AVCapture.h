// A sound capture handle for talk-back: captures the default capture device in 40 ms blocks,
// codes them on the encode thread of its CEncodeChannel and hands every coded block to the
// host's AVDataCallBack.
#pragma once

#include <memory>
#include <mutex>

#include "player/AVBase.h"
#include "player/HostCallback.h"

class CEncodeChannel;
class CSoundInput;

class CAVCapture final : public CAVBase {
public:
    CAVCapture();
    CAVCapture(const CAVCapture &) = delete;
    CAVCapture &operator=(const CAVCapture &) = delete;
    // Close.
    ~CAVCapture();

    // Opens the capture device and the encoder of a StreamAudioCode and starts the encode
    // thread (capture starts with Start): 0; -2 no capture device; -1 any other failure.
    int Open(int audioCode, int sampleRate, int bitsPerSample, int channels);
    // 0 capturing; 1 the capture did not start; -1 not opened.
    int Start();
    // Stops capturing and drops what waits to be coded; no block reaches the host once it
    // returns. 0.
    int Stop();
    // Tears the capture down, then ends the encode thread: 0; -1 with nothing done from inside
    // this capture's own data callback (whose thread it would wait for).
    int Close();

    // Replaces the data callback; returns when no call of the replaced one runs (at once from
    // inside the callback itself).
    int SetAVDataCallBack(void *handle, AVDataCallBack fn, void *user) override;
    // A capture sends no messages: stores nothing, 0.
    int SetMSGCallBack(void *handle, MSGCallBack fn, void *user) override;

    // Captured deliveries waiting to be coded.
    int QueuedDeliveries() const;
    bool InsideDataCallback() const { return CallbackScope::Inside(this); }

private:
    static int QK_CALL OnCaptureData(const uint8_t *data, int length, void *capture);
    static int OnEncodedData(const void *data, int length, void *capture);

    std::unique_ptr<CEncodeChannel> channel_;
    // Guarded by inputMutex_: a stop from inside the host's callback (on the encode thread) may
    // meet a stop or close of a host thread. Held only while the capture thread is ended, which
    // never waits for the encode thread.
    std::mutex inputMutex_;
    std::unique_ptr<CSoundInput> input_;
    HostCallback<AVDataCallBack> dataCallback_{this, CallbackScope::Kind::AVData};
};
