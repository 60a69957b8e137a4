// The capture source of a capture handle: keeps the requested format and its owner's callback,
// and forwards the captured blocks to it.
#pragma once

#include <memory>

#include "sound/SoundCapture.h"

class CSoundInput {
public:
    CSoundInput() = default;
    CSoundInput(const CSoundInput &) = delete;
    CSoundInput &operator=(const CSoundInput &) = delete;
    ~CSoundInput() = default;

    // 0; -2 when there is no capture device (after the message); -1 when already open.
    int Open(int sampleRate, int bitsPerSample, int channels);
    // 0 capturing; 1 capture did not start; -1 not opened.
    int Start();
    static int QK_CALL CaptureDataProc(const uint8_t *data, int length, void *user);

    // Set by the owner after Open, before Start.
    void SetDataCallback(CaptureDataCallback callback, void *user) {
        dataCallback_ = callback;
        user_ = user;
    }
    CSoundCapture *Capture() const { return capture_.get(); }
    // The capture format built from the values given to Open.
    qk::WAVEFORMATEX CaptureFormat() const;

private:
    std::unique_ptr<CSoundCapture> capture_;
    int sampleRate_ = 0;
    int bitsPerSample_ = 0;
    int channels_ = 0;
    CaptureDataCallback dataCallback_ = nullptr;
    void *user_ = nullptr;
};
