// H.265 video through the HEVC decoder library (platform/Izv265Decoder.h). It takes over a
// stream from FFmpeg's decoder once that decoder has given its first picture, seeded with the
// parameter sets and packets the FFmpeg decoder collected.
#pragma once

#include "codec/Decoder.h"
#include "platform/Izv265Decoder.h"

namespace BasicCodec {

class CExternDecoderH265 : public CDecoder {
public:
    CExternDecoderH265();
    // Deletes the library decoder; the codec context is not closed.
    ~CExternDecoderH265() override;

    // Records the context (FFmpeg's decoder on it is opened if it is not yet) and creates the
    // library decoder sized after the context: 0, or -1 with "Unable to create decoder.\n" on
    // standard error.
    int Open(AVCodecContext *context) override;
    // Hands the packet's bytes to the library (after the empty-VPS fix-up; dropped while waiting
    // for a VPS). A picture: planes Y, U, V in the frame as AV_PIX_FMT_YUV420P, *got := 1, and
    // the context takes its size. Result 0.
    int Decode(AVPacket *packet, AVFrame *frame, int *got) override;
    // Asks the library for a picture it still holds (the end of the stream, no bytes).
    int Drain(AVFrame *frame, int *got) override;
    // Drains the library and drops what it held; the next packet starts it again.
    void Flush() override;

    // A raw H.265 file starts the library at its first packet: no wait for a VPS.
    void SetWaitingForVps(bool waiting) { waitingForVps_ = waiting ? 1 : 0; }
    bool WaitingForVps() const { return waitingForVps_ != 0; }
    // The init record as it was given to the library.
    const IZV265D_INIT_PARAM &InitParam() const { return initParam_; }

    // The callbacks handed to the library; the user value is ignored.
    static void *MallocProc(uintptr_t userValue, uint32_t size);
    static void FreeProc(uintptr_t userValue, void *pointer);
    static void LogProc(uintptr_t userValue, int level, const char *format, ...);

private:
    // Hands the input record to the library; a picture goes into the frame (*got 1).
    void DecodeInput(AVFrame *frame, int *got);

    IZV265D_HANDLE library_ = nullptr;
    IZV265D_INIT_PARAM initParam_{};
    IZV265D_INARGS inArgs_{};
    IZV265D_OUTARGS outArgs_{};
    int32_t multithreaded_ = 1;
    int32_t outputOrder_ = 0;
    int32_t waitingForVps_ = 1;
};

}  // namespace BasicCodec
