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
    return BeginsWith(bytes, size, kVps4, sizeof kVps4) || BeginsWith(bytes, size, kVps3, sizeof kVps3);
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
    if (m_library)
        IZV265D_Delete(m_library);
    m_library = nullptr;
}

int CExternDecoderH265::Open(AVCodecContext *context) {
    // Records the context; on the hand-over path FFmpeg's decoder is already open on it.
    CDecoder::Open(context);
    if (m_library) {
        IZV265D_Delete(m_library);
        m_library = nullptr;
    }

    const int width = context ? context->width : 0;
    const int height = context ? context->height : 0;
    m_initParam = IZV265D_INIT_PARAM{};
    m_initParam.userValue = g_libraryDecodersMade.fetch_add(1, std::memory_order_relaxed);
    m_initParam.iMaxWidth = width > 0 ? width : kUnknownMaxSize;
    m_initParam.iMaxHeight = height > 0 ? height : kUnknownMaxSize;
    m_initParam.iMaxRefNum = 4;
    // Small pictures are decoded on the calling thread.
    if (width > 0 && width < 1000 && height > 0 && height < 1000)
        m_multithreaded = 0;
    m_initParam.eThreadType = m_multithreaded ? IZV265D_THREAD_WORKERS : IZV265D_THREAD_CALLER;
    m_initParam.eOutputOrder = m_outputOrder ? 1 : 0;
    m_initParam.MallocFxn = &CExternDecoderH265::MallocProc;
    m_initParam.FreeFxn = &CExternDecoderH265::FreeProc;
    m_initParam.LogFxn = &CExternDecoderH265::LogProc;

    IZV265D_HANDLE library = nullptr;
    if (IZV265D_Create(&library, &m_initParam) == 0 && library) {
        m_library = library;
        return 0;
    }
    std::fputs("Unable to create decoder.\n", stderr);
    return -1;
}

int CExternDecoderH265::Decode(AVPacket *packet, AVFrame *frame, int *got) {
    *got = 0;
    if (!packet || !frame || !m_library || !packet->data || packet->size <= 0)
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

    if (m_waitingForVps) {
        if (!BeginsWithVps(bytes, size))
            return 0;
        m_waitingForVps = 0;
    }

    m_inArgs = IZV265D_INARGS{};
    m_inArgs.pStream = bytes;
    m_inArgs.iLength = size;
    DecodeInput(frame, got);
    return 0;
}

int CExternDecoderH265::Drain(AVFrame *frame, int *got) {
    *got = 0;
    if (!frame || !m_library)
        return 0;
    m_inArgs = IZV265D_INARGS{};
    m_inArgs.endOfStream = 1;
    DecodeInput(frame, got);
    return 0;
}

void CExternDecoderH265::Flush() {
    if (!m_library)
        return;
    FramePtr discarded(av_frame_alloc());
    int got = 1;
    // The library holds at most its reference pictures; the bound only guards against one that
    // never says it is empty.
    for (int i = 0; discarded && got && i < 64; ++i)
        Drain(discarded.get(), &got);
}

void CExternDecoderH265::DecodeInput(AVFrame *frame, int *got) {
    m_outArgs.status = -1;
    m_outArgs.bytesConsumed = 0;
    if (IZV265D_Decode(m_library, &m_inArgs, &m_outArgs) != 0 || m_outArgs.status != 0)
        return;
    if (!m_outArgs.planeY || !m_outArgs.planeU || !m_outArgs.planeV || m_outArgs.width <= 0 ||
        m_outArgs.height <= 0)
        return;

    if (m_codecContext) {
        m_codecContext->width = m_outArgs.width;
        m_codecContext->height = m_outArgs.height;
    }
    av_frame_unref(frame);
    frame->data[0] = m_outArgs.planeY;
    frame->data[1] = m_outArgs.planeU;
    frame->data[2] = m_outArgs.planeV;
    frame->linesize[0] = m_outArgs.lumaStride;
    frame->linesize[1] = m_outArgs.chromaStride;
    frame->linesize[2] = m_outArgs.chromaStride;
    frame->extended_data = frame->data;
    frame->width = m_outArgs.width;
    frame->height = m_outArgs.height;
    frame->format = AV_PIX_FMT_YUV420P;
    *got = 1;
}

void *CExternDecoderH265::MallocProc(uintptr_t, uint32_t size) { return std::malloc(size); }

void CExternDecoderH265::FreeProc(uintptr_t, void *pointer) { std::free(pointer); }

void CExternDecoderH265::LogProc(uintptr_t, int, const char *, ...) {}

}  // namespace BasicCodec
