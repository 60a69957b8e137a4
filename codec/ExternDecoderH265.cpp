#include "codec/ExternDecoderH265.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/FfmpegPtr.h"

namespace BasicCodec {

namespace {

// Running number of the library decoders made since load, handed to the library as its user
// value.
std::atomic<uint32_t> g_libraryDecodersMade{0};

constexpr int32_t kUnknownMaxSize = 3850;

bool BeginsWith(const uint8_t *bytes, int size, const uint8_t *prefix, int prefixSize) {
    return size >= prefixSize && std::memcmp(bytes, prefix, prefixSize) == 0;
}

bool BeginsWithVps(const uint8_t *bytes, int size) {
    static constexpr uint8_t kVps4[] = {0, 0, 0, 1, 0x40, 0x01};
    static constexpr uint8_t kVps3[] = {0, 0, 1, 0x40, 0x01};
    return BeginsWith(bytes, size, kVps4, sizeof kVps4) ||
           BeginsWith(bytes, size, kVps3, sizeof kVps3);
}

// A VPS header without payload followed by a three-byte start code and a VPS or prefix SEI.
bool BeginsWithEmptyVps(const uint8_t *bytes, int size) {
    static constexpr uint8_t kEmptyVpsThenVps[] = {0, 0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x40, 0x01};
    static constexpr uint8_t kEmptyVpsThenSei[] = {0, 0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x4E, 0x01};
    return BeginsWith(bytes, size, kEmptyVpsThenVps, sizeof kEmptyVpsThenVps) ||
           BeginsWith(bytes, size, kEmptyVpsThenSei, sizeof kEmptyVpsThenSei);
}

}  // namespace

CExternDecoderH265::CExternDecoderH265() = default;

CExternDecoderH265::~CExternDecoderH265() {
    if (library_)
        IZV265D_Delete(library_);
    library_ = nullptr;
}

int CExternDecoderH265::Open(AVCodecContext *context) {
    // Records the context; on the hand-over path FFmpeg's decoder is already open on it.
    CDecoder::Open(context);
    if (library_) {
        IZV265D_Delete(library_);
        library_ = nullptr;
    }

    const int width = context ? context->width : 0;
    const int height = context ? context->height : 0;
    initParam_ = IZV265D_INIT_PARAM{};
    initParam_.userValue = g_libraryDecodersMade.fetch_add(1, std::memory_order_relaxed);
    initParam_.iMaxWidth = width > 0 ? width : kUnknownMaxSize;
    initParam_.iMaxHeight = height > 0 ? height : kUnknownMaxSize;
    initParam_.iMaxRefNum = 4;
    // Small pictures are decoded on the calling thread.
    if (width > 0 && width < 1000 && height > 0 && height < 1000)
        multithreaded_ = 0;
    initParam_.eThreadType = multithreaded_ ? IZV265D_THREAD_WORKERS : IZV265D_THREAD_CALLER;
    initParam_.eOutputOrder = outputOrder_ ? 1 : 0;
    initParam_.MallocFxn = &CExternDecoderH265::MallocProc;
    initParam_.FreeFxn = &CExternDecoderH265::FreeProc;
    initParam_.LogFxn = &CExternDecoderH265::LogProc;

    IZV265D_HANDLE library = nullptr;
    if (IZV265D_Create(&library, &initParam_) == 0 && library) {
        library_ = library;
        return 0;
    }
    std::fputs("Unable to create decoder.\n", stderr);
    return -1;
}

int CExternDecoderH265::Decode(AVPacket *packet, AVFrame *frame, int *got) {
    *got = 0;
    if (!packet || !frame || !library_ || !packet->data || packet->size <= 0)
        return 0;

    const uint8_t *bytes = packet->data;
    int size = packet->size;
    if (BeginsWithEmptyVps(bytes, size)) {
        // The empty VPS is skipped: the library sees the stream from the next unit on, behind a
        // four-byte start code made of the changed byte 5. The packet keeps that change (the
        // recordings recognise it), so it is made writable first.
        if (av_packet_make_writable(packet) < 0)
            return 0;
        packet->data[5] = 0;
        bytes = packet->data + 5;
        size = packet->size - 5;
    }

    if (waitingForVps_) {
        if (!BeginsWithVps(bytes, size))
            return 0;
        waitingForVps_ = 0;
    }

    inArgs_ = IZV265D_INARGS{};
    inArgs_.pStream = bytes;
    inArgs_.iLength = size;
    DecodeInput(frame, got);
    return 0;
}

int CExternDecoderH265::Drain(AVFrame *frame, int *got) {
    *got = 0;
    if (!frame || !library_)
        return 0;
    inArgs_ = IZV265D_INARGS{};
    inArgs_.endOfStream = 1;
    DecodeInput(frame, got);
    return 0;
}

void CExternDecoderH265::Flush() {
    if (!library_)
        return;
    FramePtr discarded(av_frame_alloc());
    int got = 1;
    // The library holds at most its reference pictures; the bound only guards against one that
    // never says it is empty.
    for (int i = 0; discarded && got && i < 64; ++i)
        Drain(discarded.get(), &got);
}

void CExternDecoderH265::DecodeInput(AVFrame *frame, int *got) {
    outArgs_.status = -1;
    outArgs_.bytesConsumed = 0;
    if (IZV265D_Decode(library_, &inArgs_, &outArgs_) != 0 || outArgs_.status != 0)
        return;
    if (!outArgs_.planeY || !outArgs_.planeU || !outArgs_.planeV || outArgs_.width <= 0 ||
        outArgs_.height <= 0)
        return;

    if (codecContext_) {
        codecContext_->width = outArgs_.width;
        codecContext_->height = outArgs_.height;
    }
    av_frame_unref(frame);
    frame->data[0] = outArgs_.planeY;
    frame->data[1] = outArgs_.planeU;
    frame->data[2] = outArgs_.planeV;
    frame->linesize[0] = outArgs_.lumaStride;
    frame->linesize[1] = outArgs_.chromaStride;
    frame->linesize[2] = outArgs_.chromaStride;
    frame->extended_data = frame->data;
    frame->width = outArgs_.width;
    frame->height = outArgs_.height;
    frame->format = AV_PIX_FMT_YUV420P;
    *got = 1;
}

void *CExternDecoderH265::MallocProc(uintptr_t, uint32_t size) { return std::malloc(size); }

void CExternDecoderH265::FreeProc(uintptr_t, void *pointer) { std::free(pointer); }

void CExternDecoderH265::LogProc(uintptr_t, int, const char *, ...) {}

}  // namespace BasicCodec
