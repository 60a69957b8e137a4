#include "codec/BaseDecode.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
}

#include "codec/CodecDataSource.h"
#include "codec/Decoder.h"
#include "codec/ExternDecoder.h"
#include "codec/ExternDecoderG726.h"
#include "codec/ExternDecoderH265.h"
#include "platform/Clock.h"

namespace BasicCodec {

namespace {

// The demuxers this system reads with; anything else (an MPEG program stream, for one) does not
// open, whatever the installed FFmpeg could do.
constexpr const char *kConfiguredDemuxers = "asf,avi,h264,hevc,mjpeg,mov,mpegts,rm,rtsp";
// Protocols an input may reach; a host path never reaches another one ("pipe:", "http://", ...).
constexpr const char *kInputProtocols = "file,rtsp,rtp,tcp,udp";

bool IsPictureFormat(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

CBaseDecode::CBaseDecode(CodecOpenParam *openParam)
    : packet_(av_packet_alloc()), openParam_(openParam), frame_(std::make_unique<CodecFrame>()),
      pcmPacket_(av_packet_alloc()) {
    if (!openParam_)
        return;
    if (openParam_->sourceKind == 0) {
        dataSource_ = std::make_unique<CCodecDataSource>(this);
        openParam_->readCallback = &CCodecDataSource::ReadProc;
        openParam_->readOpaque = dataSource_.get();
    } else if (openParam_->sourceKind == 2) {
        SetUrl(openParam_->path);
    } else {
        openParam_->readCallback = nullptr;
    }
}

CBaseDecode::~CBaseDecode() {
    CloseInput();
    dataSource_.reset();
    StopRecord();
    StopRecordAnother();
}

int CBaseDecode::Open() {
    stopFlag_ = false;
    return OpenStreams();
}

int CBaseDecode::InputData(const CodecPacket *packet) {
    return dataSource_ ? dataSource_->PushData(packet) : -1;
}

int CBaseDecode::GetBufferInfo(int *limit, int *queued) {
    if (!dataSource_)
        return -1;
    if (limit)
        *limit = dataSource_->GetLimit();
    if (queued)
        *queued = dataSource_->GetCount();
    return 0;
}

int CBaseDecode::ResetBuffer() {
    if (!dataSource_)
        return -1;
    dataSource_->Clear();
    return 0;
}

int CBaseDecode::SetFrameCache(int limit) {
    if (!dataSource_)
        return -1;
    dataSource_->SetLimit(limit);
    return 0;
}

CodecFrame *CBaseDecode::ReadFrame(int mode) {
    std::lock_guard<ZvThreadMutex> lock(readLock_);
    if (!formatContext_ || !packet_ || (mode != READ_MODE_PACKETS && !formatContext_->iformat))
        return nullptr;
    // A closed source gets no more packets: what the video decoder holds is all that is left.
    if (stopFlag_)
        return NextHeldPicture();

    CodecFrame *result = nullptr;
    int decoded = -1;
    for (;;) {
        AVPacket *packet =
            mode == READ_MODE_PACKETS ? ReadSourcePacket() : ReadPacket(formatContext_.get());
        if (!packet)
            break;
        const int streamType = GetStreamType(packet->stream_index);
        if (streamType == AVMEDIA_TYPE_VIDEO)
            ++videoPacketsRead_;
        if (streamType == AVMEDIA_TYPE_VIDEO || streamType == AVMEDIA_TYPE_AUDIO)
            decoded = DecodeAndRecord(packet, streamType);
        if (decoded == 1)
            result = FillFrame(streamType, packet->pts);
        FreePacket(packet);
        if (stopFlag_ || decoded >= 0)
            break;
    }
    // Closed while this read waited or decoded: it takes the first picture still held.
    if (!result && stopFlag_)
        result = NextHeldPicture();
    return result;
}

const AVFrame *CBaseDecode::PictureFrame(const CodecFrame *frame) {
    std::lock_guard<ZvThreadMutex> lock(readLock_);
    const AVFrame *picture = videoFrame_.get();
    if (!frame || frame != frame_.get() || frame->kind != FRAME_KIND_PICTURE || !picture ||
        !picture->buf[0] || !IsPictureFormat(picture->format))
        return nullptr;
    for (int i = 0; i < 3; ++i)
        if (frame->planes[i] != picture->data[i] || frame->strides[i] != picture->linesize[i])
            return nullptr;
    return picture;
}

CDecoder *CBaseDecode::VideoDecoder() const {
    if (videoStreamIndex_ < 0 || videoStreamIndex_ >= static_cast<int>(decoders_.size()))
        return nullptr;
    return decoders_[static_cast<size_t>(videoStreamIndex_)].get();
}

CodecFrame *CBaseDecode::NextHeldPicture() {
    CDecoder *decoder = VideoDecoder();
    if (videoDrained_ || !decoder || !videoFrame_)
        return nullptr;
    int got = 0;
    decoder->Drain(videoFrame_.get(), &got);
    CodecFrame *result = got ? FillFrame(AVMEDIA_TYPE_VIDEO, videoFrame_->pts) : nullptr;
    // A picture in a format that is not handed out ends the drain like the last one.
    videoDrained_ = result == nullptr;
    return result;
}

void CBaseDecode::RestartVideoDecoding() {
    if (CDecoder *decoder = VideoDecoder())
        decoder->Flush();
    videoDrained_ = false;
    // What was kept lies before the seek; a recording started with the first pictures after it
    // begins at the key picture the seek went to.
    leadIn_.Reset();
}

int CBaseDecode::DecodeAndRecord(AVPacket *packet, int streamType) {
    if (streamType == AVMEDIA_TYPE_VIDEO) {
        const int decoded = DecodePacket(packet, videoFrame_.get());
        if (decoded == 1) {
            // A start records the decoded size, which the decoder writes into its context.
            const AVCodecContext *context =
                GetCodecContext(formatContext_.get(), videoStreamIndex_);
            if (context &&
                (context->width != publishedWidth_ || context->height != publishedHeight_))
                PublishRecordingSource();
        }
        // The compressed packet goes to the recordings whatever the decoding gave.
        pendingRecordStatus_ |= WriteRecord(packet);
        if (decoded == 1)
            leadIn_.OnPicture();
        return decoded;
    }
    const int decoded = DecodePacket(packet, audioFrame_.get());
    if (decoded == 1 && audioFrame_->format == AV_SAMPLE_FMT_S16 && pcmPacket_) {
        pcmPacket_->data = audioFrame_->data[0];
        pcmPacket_->size = audioFrame_->linesize[0];
        pcmPacket_->stream_index = packet->stream_index;
        pendingRecordStatus_ |= WriteRecord(pcmPacket_.get());
    }
    return decoded;
}

CodecFrame *CBaseDecode::FillFrame(int streamType, int64_t pts) {
    CodecFrame &out = *frame_;
    const uint32_t timestamp = pts == AV_NOPTS_VALUE ? 0 : static_cast<uint32_t>(pts);
    if (streamType == AVMEDIA_TYPE_VIDEO) {
        const AVFrame *picture = videoFrame_.get();
        if (!IsPictureFormat(picture->format))
            return nullptr;
        out.kind = FRAME_KIND_PICTURE;
        for (int i = 0; i < 3; ++i) {
            out.planes[i] = picture->data[i];
            out.strides[i] = picture->linesize[i];
        }
        out.width = AdjustWidth(picture->width);
        out.height = picture->height;
    } else {
        const AVFrame *sound = audioFrame_.get();
        if (sound->format != AV_SAMPLE_FMT_S16)
            return nullptr;
        out.kind = FRAME_KIND_PCM;
        out.planes[0] = sound->data[0];
        out.strides[0] = sound->linesize[0];
    }
    out.timestamp = timestamp;
    // Every bit the recordings raised since the last frame was handed out, so that no
    // first-write or disk-full bit of a packet without a frame is lost.
    out.recordStatus = pendingRecordStatus_;
    pendingRecordStatus_ = 0;
    return &out;
}

CodecFrame *CBaseDecode::ReadRawFrame(int) { return nullptr; }

void CBaseDecode::Stop() { stopFlag_ = true; }

void CBaseDecode::CloseInput() {
    {
        std::lock_guard<ZvThreadMutex> lock(readLock_);
        CloseDecoders();
        codecContexts_.clear();
        formatContext_.reset();
        streamsFound_ = 0;
        videoStreamIndex_ = -1;
        audioStreamIndex_ = -1;
        PublishRecordingSource();
        leadIn_.Reset();
        h265HandOverPending_ = false;
        videoDrained_ = false;
        if (packet_)
            av_packet_unref(packet_.get());
    }
    videoFrame_.reset();
    audioFrame_.reset();
    FreeCustomInput();
}

void CBaseDecode::FreeCustomInput() { avioContext_.reset(); }

void CBaseDecode::SetDecoderFlag(uint8_t flag) {
    for (auto &decoder : decoders_)
        if (decoder)
            decoder->SetFlag(flag);
}

void CBaseDecode::StartClock() { clockStart_ = qk::MonotonicSeconds(); }

bool CBaseDecode::IsInterrupted() {
    if (stopFlag_)
        return true;
    return qk::MonotonicSeconds() - clockStart_.load() >= timeout_.load();
}

int CBaseDecode::AdjustWidth(int width) {
    if (width == 854)
        return 856;
    if (width == 426)
        return 432;
    return width;
}

int CBaseDecode::ReadSource(uint8_t *buffer, int size) {
    if (!openParam_ || !openParam_->readCallback)
        return -1;
    const int count = openParam_->readCallback(openParam_, buffer, size);
    // A callback that claims more than was asked for cannot have more in the buffer.
    return count > size ? size : count;
}

int CBaseDecode::WaitForData() {
    qk::SleepMs(10);
    return 1;
}

int CBaseDecode::GetFrameRate(int streamIndex) {
    if (!formatContext_ || streamIndex < 0 ||
        streamIndex >= static_cast<int>(formatContext_->nb_streams))
        return 0;
    const AVStream *stream = formatContext_->streams[streamIndex];
    if (!stream)
        return 0;
    const AVRational rate = stream->avg_frame_rate;
    if (rate.den > 0) {
        const int quotient = rate.num / rate.den;
        if (quotient >= 1 && quotient <= 200)
            return quotient;
    }
    return 25;
}

double CBaseDecode::GetTotalTime() { return 0.0; }

double CBaseDecode::GetPlayTime() { return 0.0; }

int CBaseDecode::SetPlayTime(double) { return 0; }

int CBaseDecode::Pause(int on) {
    std::lock_guard<ZvThreadMutex> lock(readLock_);
    if (!formatContext_)
        return -1;
    timeout_ = on ? kPausedReadTimeout : kReadTimeout;
    // A context without demuxer (the fed sound-only source) cannot pause.
    if (!formatContext_->iformat)
        return AVERROR(ENOSYS);
    // The pause or play request is a blocking operation of its own: its time-out counts from
    // now, not from the last read (which may already have used up the shorter paused time-out).
    StartClock();
    return on ? av_read_pause(formatContext_.get()) : av_read_play(formatContext_.get());
}

const AVInputFormat *CBaseDecode::FindConfiguredInputFormat(const char *name) {
    if (!name || !*name || av_match_name(name, kConfiguredDemuxers) <= 0)
        return nullptr;
    return av_find_input_format(name);
}

AVFormatContext *CBaseDecode::OpenInput(const char *path) {
    std::lock_guard<ZvThreadMutex> lock(readLock_);
    AVFormatContext *context = avformat_alloc_context();
    if (!context)
        return nullptr;
    context->flags = AVFMT_FLAG_GENPTS;
    context->interrupt_callback.callback = &CBaseDecode::InterruptProc;
    context->interrupt_callback.opaque = this;

    const AVInputFormat *format = nullptr;
    const bool customInput = !path || !*path;
    if (customInput && *inputFormatName_) {
        // A fed source names its demuxer; without it (a program stream) no probe of the fed
        // bytes could open the source, so it fails at once instead of after the time-out.
        format = FindConfiguredInputFormat(inputFormatName_);
        if (!format) {
            avformat_free_context(context);
            return nullptr;
        }
    }
    if (customInput) {
        FreeCustomInput();
        auto *buffer = static_cast<uint8_t *>(av_malloc(kInputBufferSize));
        if (buffer)
            avioContext_.reset(avio_alloc_context(buffer, kInputBufferSize, 0, this,
                                                  &CBaseDecode::AvioReadProc, nullptr,
                                                  &CBaseDecode::AvioSeekProc));
        if (!avioContext_) {
            av_free(buffer);
            avformat_free_context(context);
            return nullptr;
        }
        avioContext_->seekable = 0;
        context->pb = avioContext_.get();
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    AVDictionary *options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set(&options, "protocol_whitelist", kInputProtocols, 0);
    av_dict_set(&options, "format_whitelist", kConfiguredDemuxers, 0);
    StartClock();
    // A named demuxer opens without waiting for data: the custom input answers end of data at
    // once, and the demuxer's first read asks again.
    openingNamedDemuxer_ = format != nullptr;
    const int result = avformat_open_input(&context, customInput ? "" : path, format, &options);
    openingNamedDemuxer_ = false;
    av_dict_free(&options);
    if (result < 0) {
        // avformat_open_input has freed the context.
        FreeCustomInput();
        return nullptr;
    }
    return context;
}

int CBaseDecode::FindStreams(AVFormatContext *context) {
    if (!context)
        return -1;
    if (avformat_find_stream_info(context, nullptr) < 0)
        return -1;
    return static_cast<int>(context->nb_streams);
}

int CBaseDecode::OpenDecoders(AVFormatContext *context) {
    CloseDecoders();
    const int count = context ? std::min(streamsFound_, static_cast<int>(context->nb_streams)) : 0;
    decoders_.resize(static_cast<size_t>(std::max(count, 0)));
    int opened = 0;
    for (int i = 0; i < count; ++i) {
        AVCodecContext *codecContext = GetCodecContext(context, i);
        if (!codecContext)
            continue;
        const bool audio = codecContext->codec_type == AVMEDIA_TYPE_AUDIO;
        const bool video = codecContext->codec_type == AVMEDIA_TYPE_VIDEO;
        std::unique_ptr<CDecoder> decoder;
        if (audio && codecContext->codec_id == AV_CODEC_ID_PCM_S16LE) {
            decoder = std::make_unique<CExternDecoder>();
        } else if (audio && (codecContext->codec_id == AV_CODEC_ID_PCM_ALAW ||
                             codecContext->codec_id == AV_CODEC_ID_PCM_MULAW)) {
            // G.711 of files and RTSP sources: decoded by the system's own coders, the coding
            // taken from the stream since demuxed packets carry none.
            decoder = std::make_unique<CExternDecoder>(
                codecContext->codec_id == AV_CODEC_ID_PCM_ALAW ? PACKET_SUBTYPE_G711A
                                                               : PACKET_SUBTYPE_G711U);
        } else if (audio && codecContext->codec_id == AV_CODEC_ID_ADPCM_G726) {
            decoder = std::make_unique<CExternDecoderG726>();
        } else {
            decoder = std::make_unique<CDecoder>();
            if (video && codecContext->codec_id == AV_CODEC_ID_HEVC)
                h265HandOverPending_ = true;
        }
        if (decoder->Open(codecContext) < 0)
            continue;
        decoders_[static_cast<size_t>(i)] = std::move(decoder);
        ++opened;
        if (video)
            videoStreamIndex_ = i;
        else if (audio)
            audioStreamIndex_ = i;
    }
    return opened;
}

void CBaseDecode::CloseDecoders() {
    std::lock_guard<ZvThreadMutex> lock(readLock_);
    for (auto &decoder : decoders_)
        if (decoder)
            decoder->Close();
    decoders_.clear();
}

AVCodecContext *CBaseDecode::GetCodecContext(AVFormatContext *context, int index) {
    if (!context || index < 0 || index >= static_cast<int>(context->nb_streams))
        return nullptr;
    if (context != formatContext_.get())
        return nullptr;
    if (codecContexts_.size() < context->nb_streams)
        codecContexts_.resize(context->nb_streams);
    CodecContextPtr &codecContext = codecContexts_[static_cast<size_t>(index)];
    if (!codecContext) {
        const AVStream *stream = context->streams[index];
        CodecContextPtr made(avcodec_alloc_context3(nullptr));
        if (!made || avcodec_parameters_to_context(made.get(), stream->codecpar) < 0)
            return nullptr;
        made->pkt_timebase = stream->time_base;
        codecContext = std::move(made);
    }
    return codecContext.get();
}

int CBaseDecode::OpenStreams() {
    std::lock_guard<ZvThreadMutex> lock(readLock_);
    // A second open replaces the first input instead of leaking it.
    if (formatContext_ || avioContext_)
        CloseInput();
    formatContext_.reset(OpenInput(GetUrl()));
    if (!formatContext_)
        return -1;
    videoFrame_.reset(av_frame_alloc());
    audioFrame_.reset(av_frame_alloc());
    if (!videoFrame_ || !audioFrame_)
        return -1;
    streamsFound_ = FindStreams(formatContext_.get());
    const int opened = streamsFound_ > 0 ? OpenDecoders(formatContext_.get()) : -1;
    PublishRecordingSource();
    return opened;
}

void CBaseDecode::SetUrl(const char *url) {
    if (!url) {
        path_[0] = '\0';
        return;
    }
    // At most 511 characters and the terminating zero.
    const size_t length = strnlen(url, sizeof path_ - 1);
    std::memcpy(path_, url, length);
    path_[length] = '\0';
}

const char *CBaseDecode::GetUrl() { return path_; }

AVPacket *CBaseDecode::ReadSourcePacket() {
    av_packet_unref(packet_.get());
    if (!dataSource_)
        return nullptr;
    CodecPacket record{};
    if (dataSource_->PopPacket(&record) != 0)
        return nullptr;
    // The packet takes over the queue's copy of the bytes (with its padding): no second copy.
    AVBufferRef *buffer = av_buffer_create(
        record.data, static_cast<size_t>(record.length) + CCodecDataSource::kBlockPadding,
        &CBaseDecode::PacketDestructProc, nullptr, 0);
    if (!buffer) {
        CCodecDataSource::FreeBlock(record.data);
        return nullptr;
    }
    AVPacket *packet = packet_.get();
    packet->buf = buffer;
    packet->data = record.data;
    packet->size = record.length;
    packet->stream_index = StreamIndexOfPacket(&record);
    packet->pts = static_cast<int64_t>(record.timestamp);
    packet->flags = record.subtype;
    // For video only the key-frame bit is a packet flag (a host value of 4 would ask FFmpeg to
    // discard the picture); for sound the subtype names the coding and is kept whole.
    if (GetStreamType(packet->stream_index) == AVMEDIA_TYPE_VIDEO)
        packet->flags &= AV_PKT_FLAG_KEY;
    return packet;
}

AVPacket *CBaseDecode::ReadPacket(AVFormatContext *context) {
    StartClock();
    av_packet_unref(packet_.get());
    const int result = av_read_frame(context, packet_.get());
    if (result < 0) {
        lastReadError_ = result;
        return nullptr;
    }
    return packet_.get();
}

int CBaseDecode::GetStreamType(int streamIndex) {
    if (!formatContext_ || streamIndex < 0 ||
        streamIndex >= static_cast<int>(formatContext_->nb_streams))
        return -1;
    return formatContext_->streams[streamIndex]->codecpar->codec_type;
}

int CBaseDecode::FreePacket(AVPacket *packet) {
    if (packet)
        av_packet_unref(packet);
    return 1;
}

int CBaseDecode::StreamIndexOfPacket(const CodecPacket *packet) {
    switch (packet->type) {
    case PACKET_TYPE_H264:
    case PACKET_TYPE_MJPEG:
    case PACKET_TYPE_H265: return videoStreamIndex_;
    case PACKET_TYPE_PCM:
    case PACKET_TYPE_G711A:
    case PACKET_TYPE_G711U:
    case PACKET_TYPE_G726: return audioStreamIndex_;
    default: return -1;
    }
}

int CBaseDecode::DecodePacket(AVPacket *packet, AVFrame *frame) {
    const int index = packet->stream_index;
    if (index < 0 || index >= static_cast<int>(decoders_.size()) ||
        !decoders_[static_cast<size_t>(index)])
        return -1;
    CDecoder *decoder = decoders_[static_cast<size_t>(index)].get();
    // An empty packet would start draining an FFmpeg decoder, which then gives nothing more;
    // an empty sound packet holds no sample.
    if (packet->size <= 0)
        return -1;
    int got = 0;
    const int result = decoder->Decode(packet, frame, &got);
    if (result < 0 || !got)
        return -1;
    if (h265HandOverPending_) {
        AVCodecContext *context = decoder->GetContext();
        if (context && context->codec_id == AV_CODEC_ID_HEVC)
            HandOverH265(index, frame, &got);
    }
    return 1;
}

void CBaseDecode::HandOverH265(int streamIndex, AVFrame *frame, int *got) {
    h265HandOverPending_ = false;
    std::unique_ptr<CDecoder> &entry = decoders_[static_cast<size_t>(streamIndex)];
    // Only a buffer that can start the library on a key picture is handed over; otherwise
    // (a stream without IDR_W_RADL, parameter sets out of band, ...) FFmpeg keeps the stream.
    // The library delivers 8-bit 4:2:0 pictures only: FFmpeg also keeps a stream that it decodes
    // to any other format (4:2:2, 4:4:4, grey, deeper samples).
    const AVCodecContext *context = entry->GetContext();
    if (!entry->ParameterSetsComplete() || !context || context->pix_fmt != AV_PIX_FMT_YUV420P)
        return;
    auto library = std::make_unique<CExternDecoderH265>();
    if (library->Open(entry->GetContext()) < 0)
        return;
    int size = 0;
    uint8_t *sets = entry->GetParameterSets(&size);
    PacketPtr seed(av_packet_alloc());
    if (!seed)
        return;
    seed->data = sets;
    seed->size = size;
    int seedGot = 0;
    // Should the library deliver a picture from the seed, it takes the place of FFmpeg's.
    library->Decode(seed.get(), frame, &seedGot);
    if (seedGot)
        *got = 1;
    seed.reset();
    entry->Close();
    entry = std::move(library);
}

int CBaseDecode::AvioReadProc(void *opaque, uint8_t *buffer, int size) {
    auto *self = static_cast<CBaseDecode *>(opaque);
    // Opening a named demuxer reads nothing: queued packets stay for the reads (in ReadMode 2
    // they are taken one by one, and bytes in the demuxer's buffer would be lost to them).
    if (self->openingNamedDemuxer_)
        return AVERROR_EOF;
    for (;;) {
        // A stop is checked before every read, not only while nothing comes: a source that keeps
        // sending bytes from which the demuxer never completes a packet would otherwise hold the
        // read (and the read lock) beyond the stop.
        if (self->stopFlag_)
            return AVERROR_EOF;
        const int count = self->ReadSource(buffer, size);
        if (count > 0)
            return count;
        // Nothing more, a stop or the time-out: end of data. FFmpeg asks again on its next read,
        // so reading goes on once packets arrive. (A 0 would be a read of nothing that the raw
        // demuxers repeat for ever, holding the read lock.)
        if (count < 0 || self->IsInterrupted())
            return AVERROR_EOF;
        if (!self->WaitForData())
            return AVERROR_EOF;
    }
}

int64_t CBaseDecode::AvioSeekProc(void *, int64_t, int) { return 0; }

int CBaseDecode::InterruptProc(void *opaque) {
    return static_cast<CBaseDecode *>(opaque)->IsInterrupted() ? 1 : 0;
}

void CBaseDecode::PacketDestructProc(void *, uint8_t *data) { CCodecDataSource::FreeBlock(data); }

}  // namespace BasicCodec
