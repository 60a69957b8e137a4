// The file snapshot of a decode channel: one picture of the open file at a given second.
#include <memory>
#include <new>

#include "codec/BaseDecode.h"
#include "platform/Clock.h"
#include "player/DecodeChannel.h"
#include "player/JpegSnapshot.h"

void CDecodeChannel::CopyFramePlanes(Yv12Picture *destination, uint8_t *const planes[3],
                                     const int strides[3], int width, int height) {
    Yv12Layout(width, height)
        .CopyPlanes(destination, planes[0], strides[0], planes[1], strides[1], planes[2],
                    strides[2]);
}

const CodecFrame *CDecodeChannel::ReadFirstPicture() {
    BasicCodec::CBaseDecode *decoder = Decoder();
    if (!decoder)
        return nullptr;
    const uint64_t start = qk::CurrentClock().NowMs();
    for (int read = 0; read < kSnapshotReadLimit; ++read) {
        const CodecFrame *frame = decoder->ReadFrame(readMode_);
        if (frame) {
            if (frame->kind == FRAME_KIND_PICTURE)
                return frame;
            // Recordings interleave sound with the pictures; anything else ends the search.
            if (frame->kind != FRAME_KIND_PCM)
                return nullptr;
        }
        if (qk::CurrentClock().NowMs() - start >= kSnapshotTimeLimitMs)
            return nullptr;
    }
    return nullptr;
}

int CDecodeChannel::SnapshotFromFile(const char *jpgPath, int seconds, int quality) {
    BasicCodec::CBaseDecode *decoder = Decoder();
    if (!jpgPath || !decoder)
        return -1;
    decoder->SetPlayTime(double(seconds));
    const CodecFrame *frame = ReadFirstPicture();
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return -1;
    const Yv12Layout layout(frame->width, frame->height);
    std::unique_ptr<Yv12Picture[]> picture(new (std::nothrow) Yv12Picture[layout.BufferSize()]);
    if (!picture)
        return -1;
    CopyFramePlanes(picture.get(), frame->planes, frame->strides, frame->width, frame->height);
    return WriteJpegSnapshot(jpgPath, picture.get(), frame->width, frame->height, quality);
}
