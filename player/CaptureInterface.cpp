// The exported sound capture interface. A capture handle is the address of the capture's CAVBase
// part, like a player's, so that QK_SetAVDataCallBack and QK_SetMSGCallBack reach either kind.
#include <memory>
#include <new>

#include "player/AVCapture.h"
#include "qk_player.h"

namespace {

CAVCapture *AsCapture(QK_HANDLE handle) {
    return static_cast<CAVCapture *>(static_cast<CAVBase *>(handle));
}

template <typename Operation> int WithCapture(QK_HANDLE handle, Operation operation) {
    if (!handle)
        return -1;
    try {
        return operation(*AsCapture(handle));
    } catch (...) {
        return -1;
    }
}

}  // namespace

QK_EXPORT int QK_CALL QK_OpenCaptureSound(QK_HANDLE *out, int encoder, int sampleRate,
                                          int bitsPerSample, int channels) {
    if (!out)
        return -1;
    *out = nullptr;
    try {
        std::unique_ptr<CAVCapture> capture(new (std::nothrow) CAVCapture);
        if (!capture || capture->Open(encoder, sampleRate, bitsPerSample, channels) != 0)
            return -1;  // the destructor closes what the open made
        *out = static_cast<CAVBase *>(capture.release());
        return 0;
    } catch (...) {
        return -1;
    }
}

QK_EXPORT int QK_CALL QK_StartCaptureSound(QK_HANDLE handle) {
    return WithCapture(handle, [](CAVCapture &capture) { return capture.Start(); });
}

QK_EXPORT int QK_CALL QK_StopCaptureSound(QK_HANDLE handle) {
    return WithCapture(handle, [](CAVCapture &capture) { return capture.Stop(); });
}

QK_EXPORT int QK_CALL QK_CloseCaptureSound(QK_HANDLE handle) {
    return WithCapture(handle, [](CAVCapture &capture) {
        if (capture.Close() != 0)
            return -1;
        delete &capture;
        return 0;
    });
}
