// The HEVC decoder library, standing in for the closed one: FFmpeg's HEVC decoder behind the
// library's three operations. With worker threads allowed it decodes with FFmpeg's slice
// threads, which parallelise streams coded with wavefronts or several slices.
#include "platform/Izv265Decoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <sched.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Pictures decoded but not yet handed out (several access units arrive in one call when a
// decoder is seeded with what another one collected). Beyond this the oldest are dropped.
constexpr size_t kMaxPendingPictures = 32;

struct StandInDecoder {
    IZV265D_INIT_PARAM init{};
    AVCodecContext *context = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *delivered = nullptr;  // the picture of the last call, valid until the next one
    // Decoded pictures not yet handed out, oldest first (a ring).
    std::array<AVFrame *, kMaxPendingPictures> pending{};
    size_t pendingFirst = 0;
    size_t pendingCount = 0;
    // Empty frames kept for reuse, so that a running stream allocates none.
    std::vector<AVFrame *> shells;
    // The end of the stream was sent to FFmpeg's decoder: it holds nothing more, and takes
    // bytes again only after a flush.
    bool ended = false;

    ~StandInDecoder() {
        while (AVFrame *frame = PopPending())
            av_frame_free(&frame);
        for (AVFrame *frame : shells)
            av_frame_free(&frame);
        av_frame_free(&delivered);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }

    AVFrame *AcquireFrame() {
        if (shells.empty())
            return av_frame_alloc();
        AVFrame *frame = shells.back();
        shells.pop_back();
        return frame;
    }
    void RecycleFrame(AVFrame *frame) {
        av_frame_unref(frame);
        if (shells.size() < shells.capacity())
            shells.push_back(frame);
        else
            av_frame_free(&frame);
    }
    // Keeps a picture; beyond the limit the oldest one is dropped.
    void PushPending(AVFrame *frame) {
        if (pendingCount == pending.size())
            RecycleFrame(PopPending());
        pending[(pendingFirst + pendingCount++) % pending.size()] = frame;
    }
    AVFrame *PopPending() {
        if (pendingCount == 0)
            return nullptr;
        AVFrame *frame = pending[pendingFirst];
        pendingFirst = (pendingFirst + 1) % pending.size();
        --pendingCount;
        return frame;
    }
};

void *Allocate(const IZV265D_INIT_PARAM &init, size_t size) {
    return init.MallocFxn ? init.MallocFxn(init.userValue, static_cast<uint32_t>(size))
                          : std::malloc(size);
}

void Release(const IZV265D_INIT_PARAM &init, void *pointer) {
    if (init.FreeFxn)
        init.FreeFxn(init.userValue, pointer);
    else
        std::free(pointer);
}

template <typename... Args>
void Log(const IZV265D_INIT_PARAM &init, int level, const char *format, Args... args) {
    if (init.LogFxn)
        init.LogFxn(init.userValue, level, format, args...);
}

void Destroy(StandInDecoder *decoder) {
    const IZV265D_INIT_PARAM init = decoder->init;
    decoder->~StandInDecoder();
    Release(init, decoder);
}

int NalType(const uint8_t *unit) { return (unit[0] >> 1) & 0x3F; }

// Whether the NAL unit starting at `unit` (its header, `size` bytes from there) begins a new
// access unit once the current one holds a picture's slice.
bool StartsAccessUnit(const uint8_t *unit, size_t size) {
    const int type = NalType(unit);
    if (type < 32)  // a slice: a new picture when it is the first slice segment
        return size > 2 && (unit[2] & 0x80);
    return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
           (type >= 48 && type <= 55);
}

// Calls `onAccessUnit(begin, size)` for each access unit of an Annex B byte stream.
template <typename OnAccessUnit>
void SplitAccessUnits(const uint8_t *bytes, size_t size, OnAccessUnit onAccessUnit) {
    size_t auBegin = 0;
    bool auHasSlice = false;
    for (size_t p = 0; p + 3 < size; ++p) {
        if (bytes[p] != 0 || bytes[p + 1] != 0 || bytes[p + 2] != 1)
            continue;
        const uint8_t *unit = bytes + p + 3;
        const size_t unitSize = size - (p + 3);
        const size_t unitBegin = (p > 0 && bytes[p - 1] == 0) ? p - 1 : p;
        if (auHasSlice && StartsAccessUnit(unit, unitSize)) {
            onAccessUnit(bytes + auBegin, unitBegin - auBegin);
            auBegin = unitBegin;
            auHasSlice = false;
        }
        if (NalType(unit) < 32)
            auHasSlice = true;
        p += 2;
    }
    if (auBegin < size)
        onAccessUnit(bytes + auBegin, size - auBegin);
}

void Receive(StandInDecoder &decoder) {
    for (;;) {
        AVFrame *frame = decoder.AcquireFrame();
        if (!frame)
            return;
        if (avcodec_receive_frame(decoder.context, frame) < 0) {
            decoder.RecycleFrame(frame);
            return;
        }
        decoder.PushPending(frame);
    }
}

// The cores this process may run on.
int AvailableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void DecodeAccessUnit(StandInDecoder &decoder, const uint8_t *bytes, size_t size) {
    if (size == 0 || size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return;
    if (av_new_packet(decoder.packet, static_cast<int>(size)) < 0)
        return;
    std::memcpy(decoder.packet->data, bytes, size);
    int result = avcodec_send_packet(decoder.context, decoder.packet);
    if (result == AVERROR(EAGAIN)) {
        Receive(decoder);
        result = avcodec_send_packet(decoder.context, decoder.packet);
    }
    av_packet_unref(decoder.packet);
    if (result < 0)
        Log(decoder.init, IZV265D_LOG_WARNING, "decode error %d\n", result);
    Receive(decoder);
}

int FfmpegCreate(IZV265D_HANDLE *handle, const IZV265D_INIT_PARAM *init) {
    if (!handle || !init || init->iMaxWidth <= 0 || init->iMaxHeight <= 0)
        return IZV265D_FAIL;
    *handle = nullptr;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!codec)
        return IZV265D_FAIL;
    void *memory = Allocate(*init, sizeof(StandInDecoder));
    if (!memory)
        return IZV265D_FAIL;
    auto *decoder = new (memory) StandInDecoder;
    decoder->init = *init;
    decoder->context = avcodec_alloc_context3(codec);
    decoder->packet = av_packet_alloc();
    decoder->delivered = av_frame_alloc();
    bool reserved = true;
    try {
        decoder->shells.reserve(4);
    } catch (const std::bad_alloc &) {
        reserved = false;
    }
    if (!reserved || !decoder->context || !decoder->packet || !decoder->delivered) {
        Destroy(decoder);
        return IZV265D_FAIL;
    }
    if (init->eThreadType == IZV265D_THREAD_WORKERS) {
        decoder->context->thread_type = FF_THREAD_SLICE;
        decoder->context->thread_count = AvailableCores();
    } else {
        decoder->context->thread_count = 1;
    }
    if (avcodec_open2(decoder->context, codec, nullptr) < 0) {
        Log(*init, IZV265D_LOG_ERROR, "cannot open the HEVC decoder\n");
        Destroy(decoder);
        return IZV265D_FAIL;
    }
    *handle = decoder;
    return IZV265D_OK;
}

int FfmpegDecode(IZV265D_HANDLE handle, const IZV265D_INARGS *in, IZV265D_OUTARGS *out) {
    if (!handle || !in || !out)
        return IZV265D_FAIL;
    auto &decoder = *static_cast<StandInDecoder *>(handle);
    out->status = IZV265D_NO_PICTURE;
    out->bytesConsumed = 0;
    av_frame_unref(decoder.delivered);  // the previous picture's planes end here
    if (in->endOfStream) {
        // The pictures FFmpeg still holds join the pending ones, handed out one per call.
        if (!decoder.ended) {
            decoder.ended = true;
            if (avcodec_send_packet(decoder.context, nullptr) == 0)
                Receive(decoder);
        }
    } else if (in->pStream && in->iLength > 0) {
        if (decoder.ended) {
            // A new stream after the end of the last one: what was still held is dropped.
            decoder.ended = false;
            avcodec_flush_buffers(decoder.context);
            while (AVFrame *frame = decoder.PopPending())
                decoder.RecycleFrame(frame);
        }
        SplitAccessUnits(
            in->pStream, static_cast<size_t>(in->iLength),
            [&](const uint8_t *bytes, size_t size) { DecodeAccessUnit(decoder, bytes, size); });
        out->bytesConsumed = static_cast<uint32_t>(in->iLength);
    }
    while (AVFrame *frame = decoder.PopPending()) {
        decoder.RecycleFrame(decoder.delivered);
        decoder.delivered = frame;
        const AVFrame &picture = *decoder.delivered;
        if (picture.format != AV_PIX_FMT_YUV420P || picture.linesize[1] != picture.linesize[2] ||
            picture.width > decoder.init.iMaxWidth || picture.height > decoder.init.iMaxHeight) {
            Log(decoder.init, IZV265D_LOG_ERROR, "picture refused: format %d, %dx%d\n",
                picture.format, picture.width, picture.height);
            av_frame_unref(decoder.delivered);
            continue;
        }
        out->width = picture.width;
        out->height = picture.height;
        out->lumaStride = picture.linesize[0];
        out->chromaStride = picture.linesize[1];
        out->planeY = picture.data[0];
        out->planeU = picture.data[1];
        out->planeV = picture.data[2];
        out->status = IZV265D_OK;
        break;
    }
    return IZV265D_OK;
}

int FfmpegDelete(IZV265D_HANDLE handle) {
    if (!handle)
        return IZV265D_FAIL;
    Destroy(static_cast<StandInDecoder *>(handle));
    return IZV265D_OK;
}

constexpr Izv265dOperations kFfmpegOperations{&FfmpegCreate, &FfmpegDecode, &FfmpegDelete};

std::atomic<const Izv265dOperations *> g_operations{&kFfmpegOperations};

// What IZV265D_Create hands out: the table that made the decoder travels with it, so a decoder
// is decoded and deleted by its own library even after another table was installed.
struct DispatchedHandle {
    const Izv265dOperations *operations;
    IZV265D_HANDLE library;
};

}  // namespace

const Izv265dOperations &Izv265dDefaultOperations() { return kFfmpegOperations; }

const Izv265dOperations *Izv265dSetOperations(const Izv265dOperations *operations) {
    return g_operations.exchange(operations ? operations : &kFfmpegOperations);
}

int IZV265D_Create(IZV265D_HANDLE *handle, const IZV265D_INIT_PARAM *init) {
    if (!handle)
        return IZV265D_FAIL;
    *handle = nullptr;
    auto *dispatched = new (std::nothrow) DispatchedHandle{g_operations.load(), nullptr};
    if (!dispatched)
        return IZV265D_FAIL;
    const int result = dispatched->operations->create(&dispatched->library, init);
    if (result != IZV265D_OK || !dispatched->library) {
        delete dispatched;
        return result != IZV265D_OK ? result : IZV265D_FAIL;
    }
    *handle = dispatched;
    return IZV265D_OK;
}

int IZV265D_Decode(IZV265D_HANDLE handle, const IZV265D_INARGS *in, IZV265D_OUTARGS *out) {
    if (!handle)
        return IZV265D_FAIL;
    const auto *dispatched = static_cast<DispatchedHandle *>(handle);
    return dispatched->operations->decode(dispatched->library, in, out);
}

int IZV265D_Delete(IZV265D_HANDLE handle) {
    if (!handle)
        return IZV265D_FAIL;
    auto *dispatched = static_cast<DispatchedHandle *>(handle);
    const int result = dispatched->operations->remove(dispatched->library);
    delete dispatched;
    return result;
}
