#include "codec/Decoder.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace BasicCodec {

namespace {

// H.265 NAL unit types the collection keeps.
constexpr int kNalIdrWRadl = 19;
constexpr int kNalVps = 32;
constexpr int kNalSps = 33;
constexpr int kNalPps = 34;
constexpr int kNalPrefixSei = 39;

constexpr uint32_t kSeenVps = 1u << 0;
constexpr uint32_t kSeenSps = 1u << 1;
constexpr uint32_t kSeenPps = 1u << 2;
constexpr uint32_t kSeenIdr = 1u << 3;
constexpr uint32_t kSeenAll = kSeenVps | kSeenSps | kSeenPps | kSeenIdr;

// Packets appended after a completed set while FFmpeg has not yet given a picture. A stream that
// goes on longer without a picture is left to FFmpeg.
constexpr int kMaxAppendedPackets = 64;
constexpr int kMaxParameterSetBytes = 32 << 20;

// Position of the next start code 00 00 01 at or after `from` that is followed by at least one
// byte, or -1.
int FindStartCode(const uint8_t *data, int size, int from) {
    for (int p = from; p + 3 < size; ++p) {
        if (data[p + 2] > 1) {
            p += 2;  // none of the next two positions can start a start code
            continue;
        }
        if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1)
            return p;
    }
    return -1;
}

int NalType(uint8_t header) { return (header >> 1) & 0x3F; }

bool IsDecodedByFfmpeg(AVCodecID id) {
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MJPEG ||
           id == AV_CODEC_ID_AAC;
}

// The layout with the same planes and limited-range samples for the full-range (JPEG) 8-bit
// layouts, and whether the layout is full range (grey is, as libswscale reads it). libswscale
// takes the range as an option; given the full-range layouts themselves it would warn through
// FFmpeg's log on every context it makes.
AVPixelFormat PlanesOf(AVPixelFormat format, bool *fullRange) {
    *fullRange = true;
    switch (format) {
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_GRAY8:
    case AV_PIX_FMT_YA8: return format;
    default: *fullRange = false; return format;
    }
}

// A YUV or grey layout of 8-bit samples that libswscale reads.
bool IsConvertible8BitLayout(AVPixelFormat format) {
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor ||
        descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                             AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT))
        return false;
    for (int i = 0; i < descriptor->nb_components; ++i)
        if (descriptor->comp[i].depth != 8)
            return false;
    return sws_isSupportedInput(format) > 0;
}

}  // namespace

CDecoder::CDecoder() = default;

CDecoder::~CDecoder() { codecContext_ = nullptr; }

int CDecoder::Open(AVCodecContext *context) {
    if (!context)
        return -1;
    codecContext_ = context;
    if (!IsDecodedByFfmpeg(context->codec_id))
        return -1;
    const AVCodec *decoder = avcodec_find_decoder(context->codec_id);
    if (!decoder)
        return -1;
    if (!avcodec_is_open(context)) {
        // FFmpeg runs no threads of its own in this system.
        context->thread_count = 1;
        if (avcodec_open2(context, decoder, nullptr) < 0)
            return -1;
    }
    codec_ = context->codec;
    return 1;
}

int CDecoder::Decode(AVPacket *packet, AVFrame *frame, int *got) {
    *got = 0;
    if (!codecContext_)
        return 0;
    switch (codecContext_->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        if (!packet || !frame)
            return -1;
        return DecodeVideo(packet, frame, got);
    case AVMEDIA_TYPE_AUDIO:
        // FFmpeg's sound decoding is reduced in this system: success, nothing produced.
        return 0;
    default: return 0;
    }
}

int CDecoder::DecodeVideo(AVPacket *packet, AVFrame *frame, int *got) {
    // An empty packet would start draining the decoder, after which it gives nothing more.
    if (packet->size <= 0 || !packet->data)
        return -1;

    const bool hevc = codecContext_->codec_id == AV_CODEC_ID_HEVC;
    bool completedNow = false;
    if (hevc && collecting_) {
        completedNow = CollectParameterSets(packet);
        collecting_ = !completedNow;
    } else if (hevc && appendingUntilPicture_) {
        if (++appendedPackets_ > kMaxAppendedPackets ||
            !AppendParameterSets(packet->data, packet->size)) {
            appendingUntilPicture_ = false;
            ResetParameterSets();
        }
    }

    // Only the key-frame bit reaches the decoder (other bits would mean discard or corrupt).
    const int flags = packet->flags;
    packet->flags &= AV_PKT_FLAG_KEY;
    int result = avcodec_send_packet(codecContext_, packet);
    if (result == AVERROR(EAGAIN)) {
        // A picture of an earlier packet is still waiting: hand it out, then send this one.
        if (avcodec_receive_frame(codecContext_, frame) == 0)
            *got = 1;
        result = avcodec_send_packet(codecContext_, packet);
    }
    packet->flags = flags;
    if (result >= 0 && !*got) {
        const int received = avcodec_receive_frame(codecContext_, frame);
        if (received == 0)
            *got = 1;
        else if (received != AVERROR(EAGAIN))
            result = received;
    }
    if (*got)
        DeliverAs420(frame);

    if (hevc && *got) {
        if (completedNow || appendingUntilPicture_)
            handOverReady_ = parameterSetSize_ > 0;
        else if (!handOverReady_) {
            // FFmpeg gave its first picture before a set was complete: it keeps the stream, so
            // collecting for a hand-over ends here.
            collecting_ = 0;
            ResetParameterSets();
        }
        appendingUntilPicture_ = false;
    } else if (completedNow) {
        appendingUntilPicture_ = parameterSetSize_ > 0;
    }

    if (result < 0)
        return -1;
    return packet->size;
}

int CDecoder::Drain(AVFrame *frame, int *got) {
    *got = 0;
    if (!codecContext_ || !frame || codecContext_->codec_type != AVMEDIA_TYPE_VIDEO ||
        !avcodec_is_open(codecContext_))
        return 0;
    if (!draining_) {
        draining_ = true;
        if (avcodec_send_packet(codecContext_, nullptr) < 0)
            return -1;
    }
    const int received = avcodec_receive_frame(codecContext_, frame);
    if (received == 0) {
        *got = 1;
        DeliverAs420(frame);
    }
    return received == 0 || received == AVERROR_EOF || received == AVERROR(EAGAIN) ? 0 : -1;
}

void CDecoder::DeliverAs420(AVFrame *frame) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        // 4:2:2 chroma has the rows of 4:2:0 chroma and as many again between them: read two
        // rows apart, its planes are a 4:2:0 picture (every other chroma row), with no copy.
        frame->linesize[1] *= 2;
        frame->linesize[2] *= 2;
        frame->format = format == AV_PIX_FMT_YUVJ422P ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
        return;
    default:
        if (IsConvertible8BitLayout(format))
            ConvertInto420Buffer(frame);
        return;
    }
}

SwsContext *CDecoder::ConverterFor(int width, int height, AVPixelFormat format) {
    if (converter_ && width == converterWidth_ && height == converterHeight_ &&
        format == converterFormat_)
        return converter_.get();
    converter_.reset(sws_alloc_context());
    converterFormat_ = AV_PIX_FMT_NONE;
    if (!converter_)
        return nullptr;
    bool fullRange = false;
    const AVPixelFormat planes = PlanesOf(format, &fullRange);
    SwsContext *context = converter_.get();
    // The range stays as decoded (full range to YUVJ420P), so luma keeps FFmpeg's values.
    if (av_opt_set_int(context, "srcw", width, 0) < 0 ||
        av_opt_set_int(context, "srch", height, 0) < 0 ||
        av_opt_set_int(context, "dstw", width, 0) < 0 ||
        av_opt_set_int(context, "dsth", height, 0) < 0 ||
        av_opt_set_int(context, "src_format", planes, 0) < 0 ||
        av_opt_set_int(context, "dst_format", AV_PIX_FMT_YUV420P, 0) < 0 ||
        av_opt_set_int(context, "src_range", fullRange, 0) < 0 ||
        av_opt_set_int(context, "dst_range", fullRange, 0) < 0 ||
        av_opt_set_int(context, "sws_flags", kPictureConversionFlags, 0) < 0 ||
        sws_init_context(context, nullptr, nullptr) < 0) {
        converter_.reset();
        return nullptr;
    }
    converterWidth_ = width;
    converterHeight_ = height;
    converterFormat_ = format;
    return context;
}

void CDecoder::ConvertInto420Buffer(AVFrame *frame) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    bool fullRange = false;
    PlanesOf(format, &fullRange);
    const AVPixelFormat target = fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    if (!converted_)
        converted_.reset(av_frame_alloc());
    if (!decoded_)
        decoded_.reset(av_frame_alloc());
    SwsContext *converter = ConverterFor(frame->width, frame->height, format);
    if (!converted_ || !decoded_ || !converter)
        return;
    AVFrame &out = *converted_;
    // The frame handed out last referenced the buffer until this picture was received into it;
    // a buffer still referenced elsewhere, or of another size, is replaced.
    if (out.width != frame->width || out.height != frame->height || out.format != target ||
        !av_frame_is_writable(&out)) {
        av_frame_unref(&out);
        out.width = frame->width;
        out.height = frame->height;
        out.format = target;
        if (av_frame_get_buffer(&out, 0) < 0) {
            av_frame_unref(&out);
            return;
        }
    }
    if (sws_scale(converter, frame->data, frame->linesize, 0, frame->height, out.data,
                  out.linesize) != frame->height)
        return;
    // The frame takes the converted picture with the decoded one's time stamps and properties.
    av_frame_move_ref(decoded_.get(), frame);
    if (av_frame_ref(frame, &out) < 0 || av_frame_copy_props(frame, decoded_.get()) < 0) {
        av_frame_unref(frame);
        av_frame_move_ref(frame, decoded_.get());
        return;
    }
    av_frame_unref(decoded_.get());
}

void CDecoder::Flush() {
    if (codecContext_ && avcodec_is_open(codecContext_))
        avcodec_flush_buffers(codecContext_);
    draining_ = false;
}

int CDecoder::Close() {
    codecContext_ = nullptr;
    codec_ = nullptr;
    return 0;
}

void CDecoder::SetFlag(uint8_t flag) { flag_ = flag; }

AVCodecContext *CDecoder::GetContext() { return codecContext_; }

uint8_t *CDecoder::GetParameterSets(int *size) {
    if (size)
        *size = parameterSetSize_;
    return parameterSets_.get();
}

bool CDecoder::ParameterSetsComplete() const { return handOverReady_ && !collecting_; }

bool CDecoder::AppendParameterSets(const uint8_t *bytes, int size) {
    if (size <= 0)
        return true;
    if (static_cast<int64_t>(parameterSetSize_) + size > kMaxParameterSetBytes)
        return false;
    const int needed = parameterSetSize_ + size;
    if (needed + AV_INPUT_BUFFER_PADDING_SIZE > parameterSetCapacity_) {
        int capacity = parameterSetCapacity_ ? parameterSetCapacity_ : 4096;
        while (capacity < needed + AV_INPUT_BUFFER_PADDING_SIZE)
            capacity *= 2;
        auto *grown = static_cast<uint8_t *>(std::realloc(parameterSets_.get(), capacity));
        if (!grown)
            return false;
        parameterSets_.release();  // realloc took it over
        parameterSets_.reset(grown);
        parameterSetCapacity_ = capacity;
    }
    std::memcpy(parameterSets_.get() + parameterSetSize_, bytes, size);
    parameterSetSize_ = needed;
    // Zeroed padding, so the buffer can be read as packet data.
    std::memset(parameterSets_.get() + needed, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
}

void CDecoder::ResetParameterSets() {
    parameterSets_.reset();
    parameterSetSize_ = 0;
    parameterSetCapacity_ = 0;
    nalUnitsSeen_ = 0;
    handOverReady_ = false;
}

bool CDecoder::CollectParameterSets(const AVPacket *packet) {
    const uint8_t *data = packet->data;
    const int size = packet->size;
    bool completed = false;
    int position = 0;
    while (size - position >= 4) {
        const int start = FindStartCode(data, size, position);
        if (start < 0)
            break;
        const int type = NalType(data[start + 3]);
        const bool collected = type == kNalVps || type == kNalSps || type == kNalPps ||
                               type == kNalPrefixSei || type == kNalIdrWRadl;
        // A prefix SEI ahead of the first VPS is left out, so that a set begins with its VPS.
        if (!collected || (type == kNalPrefixSei && !(nalUnitsSeen_ & kSeenVps))) {
            position = start + 3;
            continue;
        }
        // The unit takes the zero byte before its start code (a four-byte start code), and ends
        // where the next start code begins; a zero byte just before that one belongs to it.
        const int begin = (start > 0 && data[start - 1] == 0) ? start - 1 : start;
        const int next = FindStartCode(data, size, start + 3);
        int end = size;
        if (next >= 0)
            end = (next - 1 > start + 3 && data[next - 1] == 0) ? next - 1 : next;
        if (!AppendParameterSets(data + begin, end - begin)) {
            ResetParameterSets();
            return false;
        }
        switch (type) {
        case kNalVps: nalUnitsSeen_ |= kSeenVps; break;
        case kNalSps: nalUnitsSeen_ |= kSeenSps; break;
        case kNalPps: nalUnitsSeen_ |= kSeenPps; break;
        case kNalIdrWRadl:
            nalUnitsSeen_ |= kSeenIdr;
            if (nalUnitsSeen_ == kSeenAll)
                completed = true;
            else
                ResetParameterSets();
            break;
        default: break;
        }
        position = end;
    }
    if (completed &&
        NalType(parameterSets_.get()[parameterSets_.get()[2] == 1 ? 3 : 4]) != kNalVps) {
        ResetParameterSets();
        completed = false;
    }
    return completed;
}

}  // namespace BasicCodec
