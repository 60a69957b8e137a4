#include "codec/MediaRecorder.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "codec/FileUrl.h"

namespace {

// Recordings may reach the local file system and nothing else.
constexpr const char *kRecordingProtocols = "file";

}  // namespace

CMediaRecorder::CMediaRecorder() = default;

CMediaRecorder::~CMediaRecorder() { Close(); }

int CMediaRecorder::Open(const char *path) {
    if (path == nullptr || format_ != nullptr)
        return -1;
    name_ = path;
    // The muxer whose extension list holds the file name's extension; AVI is the only container
    // a recording may have, so any other one (.mp4, .mkv, .h264, ...) is refused like an
    // unknown extension.
    const AVOutputFormat *format = av_guess_format(nullptr, path, nullptr);
    if (format == nullptr || std::strcmp(format->name, "avi") != 0)
        return -1;
    AVFormatContext *made = nullptr;
    if (avformat_alloc_output_context2(&made, format, nullptr, path) < 0 || made == nullptr)
        return -1;
    BasicCodec::OutputContextPtr context(made);
    context->protocol_whitelist = av_strdup(kRecordingProtocols);
    if (context->protocol_whitelist == nullptr)
        return -1;
    format_ = format;
    context_ = std::move(context);
    return 0;
}

AVStream *CMediaRecorder::NewStream(AVMediaType type, AVCodecID codecId) {
    if (context_ == nullptr)
        return nullptr;
    AVStream *stream = avformat_new_stream(context_.get(), nullptr);
    if (stream != nullptr) {
        stream->codecpar->codec_type = type;
        stream->codecpar->codec_id = codecId;
    }
    return stream;
}

int CMediaRecorder::AddVideoStream(AVCodecID codecId, int width, int height, int frameRate,
                                   int64_t bitRate) {
    // The stream's time base is 1 / frame rate; the AVI header divides by it.
    if (videoStream_ != nullptr || frameRate <= 0)
        return -1;
    AVStream *stream = NewStream(AVMEDIA_TYPE_VIDEO, codecId);
    if (stream == nullptr)
        return -1;
    AVCodecParameters *par = stream->codecpar;
    par->width = width;
    par->height = height;
    par->bit_rate = bitRate;
    par->format = AV_PIX_FMT_YUV420P;
    // The AVI muxer knows no FourCC for H.265 and would write 0, which reads back as raw
    // pictures; the demuxer knows H.265 by this one.
    if (codecId == AV_CODEC_ID_HEVC && av_codec_get_tag(format_->codec_tag, codecId) == 0)
        par->codec_tag = MKTAG('H', 'E', 'V', 'C');
    stream->time_base = AVRational{1, frameRate};
    stream->avg_frame_rate = AVRational{frameRate, 1};
    videoStream_ = stream;
    return 0;
}

int CMediaRecorder::AddAudioStream(int64_t bitRate, int sampleRate, int channels) {
    if (audioStream_ != nullptr)
        return -1;
    AVStream *stream = NewStream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE);
    if (stream == nullptr)
        return -1;
    AVCodecParameters *par = stream->codecpar;
    par->bit_rate = bitRate;
    par->sample_rate = sampleRate;
    // A channel count of 0 or below leaves the layout empty, which Begin refuses.
    if (channels > 0)
        av_channel_layout_default(&par->ch_layout, channels);
    if (sampleRate > 0)
        stream->time_base = AVRational{1, sampleRate};
    audioStream_ = stream;
    return 0;
}

int CMediaRecorder::Begin() {
    std::lock_guard lock(mutex_);
    if (context_ == nullptr || context_->pb != nullptr)
        return -1;
    // FFmpeg's muxer writes sound without channels, which no reader can decode: refused like
    // sound without a sample rate.
    if (audioStream_ != nullptr && audioStream_->codecpar->ch_layout.nb_channels <= 0)
        return -1;
    if (packet_ == nullptr)
        packet_.reset(av_packet_alloc());
    if (packet_ == nullptr)
        return -1;
    // "pipe:1.avi", "http://h/x.avi" or "a:b.avi" name files (or fail to), never another protocol.
    const std::string url = FileProtocolUrl(name_.c_str());
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kRecordingProtocols, 0);
    int result = avio_open2(&context_->pb, url.c_str(), AVIO_FLAG_WRITE,
                            &context_->interrupt_callback, &options);
    av_dict_free(&options);
    if (result < 0)
        return -1;
    if (avformat_write_header(context_.get(), nullptr) < 0)
        return -1;
    videoPackets_ = audioPackets_ = 0;
    reachedFile_ = false;
    ready_ = true;
    return 0;
}

int CMediaRecorder::WritePacket(bool video, const uint8_t *data, int size, bool key) {
    std::lock_guard lock(mutex_);
    AVStream *stream = video ? videoStream_ : audioStream_;
    if (context_ == nullptr || stream == nullptr || !ready_)
        return -1;
    if (size < 0 || (data == nullptr && size > 0))
        return -1;
    AVPacket *packet = packet_.get();
    av_packet_unref(packet);
    packet->data = const_cast<uint8_t *>(data);  // the muxer only reads it
    packet->size = size;
    packet->stream_index = stream->index;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    // The file's timing is the frame rate and the PCM byte rate alone; the muxer still wants
    // increasing time stamps, and each stream's running packet count is the one that leaves
    // the AVI file as it would be without any.
    int64_t &count = video ? videoPackets_ : audioPackets_;
    packet->pts = packet->dts = count++;
    int result = av_write_frame(context_.get(), packet);
    packet->data = nullptr;
    packet->size = 0;
    // The file protocol buffers 256 KB before it writes, so a disk that is full from the start
    // would show only at that flush, or not before the trailer in a short recording. The header
    // and the first packet are pushed through to the file at once, so a full disk shows on the
    // first packet; later packets go with the buffer, and a disk that fills up shows at its next
    // flush (at most 256 KB later). The output context keeps its first error: once a write has
    // failed, every later one gives that error again.
    if (result >= 0 && !reachedFile_) {
        avio_flush(context_->pb);
        reachedFile_ = true;
    }
    if (result >= 0 && context_->pb->error < 0)
        result = context_->pb->error;
    return result;
}

int CMediaRecorder::WriteVideo(const uint8_t *data, int size, uint16_t key) {
    return WritePacket(true, data, size, key != 0);
}

int CMediaRecorder::WriteAudio(const uint8_t *data, int size) {
    return WritePacket(false, data, size, false);
}

int CMediaRecorder::Close() {
    std::lock_guard lock(mutex_);
    name_.clear();
    name_.shrink_to_fit();
    if (context_ == nullptr)
        return -1;
    // Only a file whose header was written has an end to complete; its last bytes reach it
    // at the trailer and when the output closes.
    int result = 0;
    if (ready_) {
        ready_ = false;
        result = av_write_trailer(context_.get());
        const int closed = avio_closep(&context_->pb);
        if (result >= 0)
            result = closed;
    }
    context_.reset();
    audioStream_ = videoStream_ = nullptr;
    format_ = nullptr;
    return result < 0 ? result : 0;
}
