// The exported decoder interface: plain functions over a CodecHandle. Each forwards to one
// operation of the handle's decoder; a null handle or a handle without decoder gets the
// documented value. Nothing is thrown across these functions.
#include <new>

#include "codec/CodecHandle.h"
#include "codec/FileDecoder.h"
#include "codec/FileH265.h"
#include "codec/LiveSources.h"
#include "qk_codec.h"

namespace BasicCodec {

// The param pointer goes on to the chosen constructor untested, and it may be null. An unknown
// type yields null instead of an exception, which leaves the handle without a decoder.
std::unique_ptr<CBaseDecode> MakeDecoder(int32_t decoderType, CodecOpenParam *param) {
    switch (decoderType) {
    case DECODER_TYPE_FILE:
        // fileVideoCodec 8 marks a raw H.265 file.
        if (param && param->fileVideoCodec == 8)
            return std::make_unique<CFileH265>(param);
        // A null param also ends up here, because the test above stops before reading
        // fileVideoCodec.
        return std::make_unique<CFileDecoder>(param);
    case DECODER_TYPE_H264: return std::make_unique<CStreamH264>(param);
    case DECODER_TYPE_PS_H264: return std::make_unique<CPsStreamH264>(param);
    case DECODER_TYPE_MJPEG: return std::make_unique<CStreamMJpeg>(param);
    case DECODER_TYPE_AVI: return std::make_unique<CStreamAvi>(param);
    case DECODER_TYPE_H265: return std::make_unique<CStreamH265>(param);
    case DECODER_TYPE_G711: return std::make_unique<CStreamG711>(param);
    case DECODER_TYPE_H264_G711: return std::make_unique<CStreamH264G711>(param);
    case DECODER_TYPE_MJPEG_G711: return std::make_unique<CStreamMJpegG711>(param);
    case DECODER_TYPE_H265_G711: return std::make_unique<CStreamH265G711>(param);
    case DECODER_TYPE_H264_G726: return std::make_unique<CStreamH264G726>(param);
    case DECODER_TYPE_H265_G726: return std::make_unique<CStreamH265G726>(param);
    default: return nullptr;
    }
}

}  // namespace BasicCodec

namespace {

// Runs an operation of the handle's decoder; `absent` without one, `failed` if it throws.
template <typename Result, typename Operation>
Result WithDecoder(CodecHandle *handle, Result absent, Result failed, Operation operation) {
    // This one test covers both a null handle and a handle whose decoder could not be made, so the
    // exported functions need no check of their own.
    if (!handle || !handle->decoder)
        return absent;
    try {
        // The operation runs to its end before this returns, so lambdas may capture the caller's
        // raw pointers by value.
        return operation(*handle->decoder);
    } catch (...) {
        return failed;
    }
}

}  // namespace

using BasicCodec::CBaseDecode;

QK_EXPORT CodecHandle *QK_CALL QkInitCodec(const CodecOpenParam *param) {
    if (!param)
        return nullptr;
    // The nothrow form turns lack of memory into a null result; a plain new would throw out of the
    // exported function.
    auto *handle = new (std::nothrow) CodecHandle;
    if (!handle)
        return nullptr;
    // The copy must come before MakeDecoder: the decoder receives the address of the handle's own
    // param, so it does not depend on the caller's struct outliving this call.
    handle->param = *param;
    handle->decoderType = param->decoderType;
    try {
        handle->decoder = BasicCodec::MakeDecoder(param->decoderType, &handle->param);
    } catch (...) {
        // A decoder that cannot be made leaves the handle without one.
        handle->decoder.reset();
    }
    // A non-null result does not prove that a decoder exists. With an unknown decoderType the
    // handle is still returned, and QkOpenDecoder then answers -1.
    return handle;
}

QK_EXPORT int QK_CALL QkReleaseCodec(CodecHandle *handle) {
    // Deleting null does nothing, so a null handle also gives 0. The handle must not be used or
    // released again afterwards.
    delete handle;
    return 0;
}

QK_EXPORT int QK_CALL QkOpenDecoder(CodecHandle *handle) {
    return WithDecoder(handle, -1, -1, [](CBaseDecode &d) { return d.Open(); });
}

QK_EXPORT CodecFrame *QK_CALL QkReadFrame(CodecHandle *handle, int mode) {
    // Result is spelled out because nullptr alone would deduce std::nullptr_t, to which the
    // returned CodecFrame pointer cannot convert.
    return WithDecoder<CodecFrame *>(handle, nullptr, nullptr,
                                     [mode](CBaseDecode &d) { return d.ReadFrame(mode); });
}

QK_EXPORT CodecFrame *QK_CALL QkReadRawFrame(CodecHandle *handle, int mode) {
    return WithDecoder<CodecFrame *>(handle, nullptr, nullptr,
                                     [mode](CBaseDecode &d) { return d.ReadRawFrame(mode); });
}

QK_EXPORT int QK_CALL BC_QkInputData(CodecHandle *handle, const CodecPacket *packet) {
    // The packet is not tested here; a null one reaches InputData as it is.
    return WithDecoder(handle, -1, -1, [packet](CBaseDecode &d) { return d.InputData(packet); });
}

QK_EXPORT int QK_CALL QkGetBufferInfo(CodecHandle *handle, int *limit, int *queued) {
    // The capture copies the two pointers, not the integers behind them. Without a decoder, -1
    // comes back and neither integer has been touched.
    return WithDecoder(handle, -1, -1,
                       [=](CBaseDecode &d) { return d.GetBufferInfo(limit, queued); });
}

QK_EXPORT int QK_CALL QkResetBuffer(CodecHandle *handle) {
    return WithDecoder(handle, -1, -1, [](CBaseDecode &d) { return d.ResetBuffer(); });
}

QK_EXPORT int QK_CALL QkSetFrameCache(CodecHandle *handle, int limit) {
    return WithDecoder(handle, -1, -1, [limit](CBaseDecode &d) { return d.SetFrameCache(limit); });
}

QK_EXPORT int QK_CALL QkSetPlayTime(CodecHandle *handle, int seconds) {
    return WithDecoder(handle, -1, -1,
                       [seconds](CBaseDecode &d) { return d.SetPlayTime(seconds); });
}

QK_EXPORT int QK_CALL QkCloseDecoder(CodecHandle *handle) {
    // The answer is 0 whatever happens, even if Stop throws. The decoder stays in the handle,
    // which still has to go through QkReleaseCodec.
    return WithDecoder(handle, 0, 0, [](CBaseDecode &d) {
        d.Stop();
        return 0;
    });
}

QK_EXPORT int QK_CALL QkGetTotalTime(CodecHandle *handle) {
    // The cast makes the lambda's result match the int deduced from the two zeros. A 0 can mean no
    // decoder, an exception or a time that really is 0.
    return WithDecoder(handle, 0, 0,
                       [](CBaseDecode &d) { return static_cast<int>(d.GetTotalTime()); });
}

QK_EXPORT int QK_CALL QkGetPlayTime(CodecHandle *handle) {
    return WithDecoder(handle, 0, 0,
                       [](CBaseDecode &d) { return static_cast<int>(d.GetPlayTime()); });
}

QK_EXPORT int QK_CALL QkReadPause(CodecHandle *handle, int on) {
    // Here the two fallback values differ: a missing decoder counts as 0, while an exception gives
    // -1.
    return WithDecoder(handle, 0, -1, [on](CBaseDecode &d) { return d.Pause(on); });
}

QK_EXPORT int QK_CALL BC_QkStartRecord(CodecHandle *handle, const char *path, int fps) {
    return WithDecoder(handle, 0, -1, [=](CBaseDecode &d) { return d.StartRecord(path, fps); });
}

QK_EXPORT int QK_CALL BC_QkStopRecord(CodecHandle *handle) {
    // Stopping without a decoder gives 0, so cleanup code may call this even when creating the
    // decoder failed.
    return WithDecoder(handle, 0, -1, [](CBaseDecode &d) { return d.StopRecord(); });
}

QK_EXPORT int QK_CALL QkStartRecordAnother(CodecHandle *handle, const char *path, int fps) {
    return WithDecoder(handle, 0, -1,
                       [=](CBaseDecode &d) { return d.StartRecordAnother(path, fps); });
}

QK_EXPORT int QK_CALL QkStopRecordAnother(CodecHandle *handle) {
    return WithDecoder(handle, 0, -1, [](CBaseDecode &d) { return d.StopRecordAnother(); });
}
