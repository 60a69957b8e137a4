#include "codec/FileDecoder.h"
#include "codec/FileUrl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/common.h>
}

namespace BasicCodec {

namespace {

// Room for 24-byte entries of some 44 million frames (20 days at 25 frames a second); memory is
// taken only as frames are indexed.
constexpr unsigned kMaxFrameIndexBytes = 1u << 30;

// Packets read at most to meet the video stream's first packet, and its time stamp, before a seek.
constexpr int kStartTimeProbePackets = 32;

// Searches of an MPEG-TS seek, each starting twice as far before the time as the one before.
constexpr int kMaxTransportStreamSeekAttempts = 16;

// The tail of an MPEG-TS file whose time stamps give its length, and the packets read at most
// at each end of it.
constexpr int64_t kTransportStreamTailBytes = 256 * 1024;
constexpr int kLengthProbePackets = 4096;

bool IsRtspAddress(const char *path) { return av_strncasecmp(path, "rtsp://", 7) == 0; }

int32_t ClampToInt32(int64_t value) {
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

// Adds a frame's entry to a raw record file's index, unless a key entry at or after that frame
// number is there already. Only the key-frame bit of the packet's flags is kept.
void IndexFrame(AVStream *stream, int64_t position, int64_t frame, int size, int packetFlags) {
    if (av_index_search_timestamp(stream, frame, AVSEEK_FLAG_FRAME) >= 0)
        return;
    av_add_index_entry(stream, position, frame, size, 0,
                       packetFlags & AV_PKT_FLAG_KEY ? AVINDEX_KEYFRAME : 0);
}

}  // namespace

CFileDecoder::CFileDecoder(CodecOpenParam *openParam) : CBaseDecode(openParam) {}

AVFormatContext *CFileDecoder::OpenInput(const char *path) {
    if (!path || !*path || IsRtspAddress(path))
        return CBaseDecode::OpenInput(path);
    // A host path is a file name, whatever it looks like: "a:b.avi" is not the protocol "a",
    // "http://h/x.avi" is a (missing) file, not a download.
    return CBaseDecode::OpenInput(FileProtocolUrl(path).c_str());
}

int CFileDecoder::FindStreams(AVFormatContext *context) {
    if (!context || context->nb_streams == 0)
        return -1;
    return int(context->nb_streams);
}

int CFileDecoder::OpenDecoders(AVFormatContext *context) {
    const int opened = CBaseDecode::OpenDecoders(context);
    if (IsRawStreamInput()) {
        // FFmpeg thins an index that outgrows max_index_size (1 MB, some 43000 entries: half an
        // hour at 25 frames a second) by dropping every other entry, key pictures among them;
        // seeks would then land far from where they were asked. The frame index keeps them all.
        context->max_index_size = kMaxFrameIndexBytes;
        totalFrames_ = 0;
        if (ReadFileHeader() == 0) {
            if (AVStream *stream = VideoStream())
                stream->avg_frame_rate = AVRational{fileHeader_.FrameRate(), 1};
            totalFrames_ = fileHeader_.TotalFrames();
        }
    } else if (IsTransportStreamInput()) {
        LearnTransportStreamLength();
    }
    KeepTimes();
    return opened;
}

int64_t CFileDecoder::VideoTimeStampFrom(int64_t position, bool last) {
    avformat_seek_file(formatContext_.get(), -1, position, position, position, AVSEEK_FLAG_BYTE);
    int64_t found = AV_NOPTS_VALUE;
    for (int i = 0; i < kLengthProbePackets && !stopFlag_; ++i) {
        AVPacket *packet = ReadPacket(formatContext_.get());
        if (!packet)
            break;
        const int64_t pts =
            packet->stream_index == videoStreamIndex_ ? packet->pts : AV_NOPTS_VALUE;
        FreePacket(packet);
        if (pts != AV_NOPTS_VALUE && (found == AV_NOPTS_VALUE || pts > found))
            found = pts;
        if (found != AV_NOPTS_VALUE && !last)
            break;
    }
    return found;
}

void CFileDecoder::LearnTransportStreamLength() {
    // An MPEG-TS file states no length, and FFmpeg finds it only in a stream discovery, which
    // is not run: it is the span of the video time stamps from the first picture to the last
    // one in the file's tail, and one frame more. Reading starts again at the first byte.
    AVStream *stream = VideoStream();
    AVIOContext *io = formatContext_->pb;
    if (!stream || stream->duration != AV_NOPTS_VALUE || !io ||
        !(io->seekable & AVIO_SEEKABLE_NORMAL))
        return;
    const int64_t size = avio_size(io);
    if (size <= 0)
        return;
    const int64_t first = VideoTimeStampFrom(0, false);
    const int64_t last =
        VideoTimeStampFrom(std::max<int64_t>(0, size - kTransportStreamTailBytes), true);
    avformat_seek_file(formatContext_.get(), -1, 0, 0, 0, AVSEEK_FLAG_BYTE);
    if (first == AV_NOPTS_VALUE || last == AV_NOPTS_VALUE || last < first)
        return;
    const int64_t frame =
        av_rescale_q(1, AVRational{1, GetFrameRate(videoStreamIndex_)}, stream->time_base);
    stream->duration = av_sat_add64(last - first, frame);
}

void CFileDecoder::CloseInput() {
    soughtToEnd_ = false;
    timesFrameRate_ = 0;
    totalTime_ = 0.0;
    CBaseDecode::CloseInput();
}

// From the file that FFmpeg plays: a path naming the file protocol is read without "file:".
int CFileDecoder::ReadFileHeader() { return fileHeader_.Read(FileProtocolPath(GetUrl())); }

bool CFileDecoder::IsRawStreamInput() const {
    if (!formatContext_ || !formatContext_->iformat)
        return false;
    const char *name = formatContext_->iformat->name;
    return std::strcmp(name, "h264") == 0 || std::strcmp(name, "hevc") == 0;
}

bool CFileDecoder::IsTransportStreamInput() const {
    return formatContext_ && formatContext_->iformat &&
           std::strcmp(formatContext_->iformat->name, "mpegts") == 0;
}

AVStream *CFileDecoder::VideoStream() const {
    if (!formatContext_ || videoStreamIndex_ < 0 ||
        videoStreamIndex_ >= int(formatContext_->nb_streams))
        return nullptr;
    return formatContext_->streams[videoStreamIndex_];
}

int32_t CFileDecoder::DurationFrames() {
    const AVStream *stream = VideoStream();
    if (!stream || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return 0;
    // The duration counts in the stream's time base, which is 1 / frame rate only in AVI files.
    const int rate = GetFrameRate(videoStreamIndex_);
    const int64_t frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
    // A result beyond 64 bits comes back as INT64_MIN: as many frames as 32 bits hold.
    return frames < 0 ? std::numeric_limits<int32_t>::max() : ClampToInt32(frames);
}

void CFileDecoder::KeepTimes() {
    if (!VideoStream()) {
        timesFrameRate_ = 0;
        totalTime_ = 0.0;
        return;
    }
    const int rate = GetFrameRate(videoStreamIndex_);
    totalTime_ = double(EndFrame()) / rate;
    timesFrameRate_ = rate;
}

double CFileDecoder::GetTotalTime() { return timesFrameRate_.load() > 0 ? totalTime_.load() : 0.0; }

double CFileDecoder::GetPlayTime() {
    const int rate = timesFrameRate_.load();
    if (rate <= 0)
        return 0.0;
    // After a seek the count starts at the target, while reading starts at the key picture
    // before it: up to the end the count can run past the length, the play time does not.
    const double played = double(videoPacketsRead_.load()) / rate;
    const double total = totalTime_.load();
    return total > 0 ? std::min(played, total) : played;
}

int32_t CFileDecoder::EndFrame() { return IsRawStreamInput() ? totalFrames_ : DurationFrames(); }

void CFileDecoder::CountVideoPacket() {
    // A count at the top of 32 bits (a seek beyond the end of a file whose length is not known)
    // stays there instead of turning negative.
    if (videoPacketsRead_.load() < std::numeric_limits<int32_t>::max())
        ++videoPacketsRead_;
}

CodecFrame *CFileDecoder::EndOfFile() {
    *frame_ = CodecFrame{};
    frame_->kind = FRAME_KIND_END_OF_FILE;
    videoPacketsRead_ = EndFrame();
    return frame_.get();
}

CodecFrame *CFileDecoder::ReadFailure() {
    if (lastReadError_ == AVERROR_EOF)
        return EndOfFile();
    if (lastReadError_ == AVERROR(ECONNRESET)) {
        *frame_ = CodecFrame{};
        frame_->kind = FRAME_KIND_CONNECTION_RESET;
        return frame_.get();
    }
    return nullptr;
}

CodecFrame *CFileDecoder::ReadFrame(int) {
    std::lock_guard<ZvThreadMutex> lock(readLock_);
    if (stopFlag_ || !formatContext_)
        return nullptr;
    if (soughtToEnd_)
        return EndOfFile();
    AVPacket *packet = ReadPacket(formatContext_.get());
    if (!packet) {
        // At the end of the file the pictures the video decoder still holds come first.
        if (lastReadError_ == AVERROR_EOF)
            if (CodecFrame *held = NextHeldPicture()) {
                held->frameRate = GetFrameRate(videoStreamIndex_);
                return held;
            }
        return ReadFailure();
    }
    const int streamType = GetStreamType(packet->stream_index);
    CodecFrame *result = nullptr;
    if (streamType == AVMEDIA_TYPE_VIDEO || streamType == AVMEDIA_TYPE_AUDIO) {
        if (streamType == AVMEDIA_TYPE_VIDEO)
            CountVideoPacket();
        if (DecodeAndRecord(packet, streamType) == 1)
            result = FillFrame(streamType, packet->pts);
        if (result && streamType == AVMEDIA_TYPE_VIDEO) {
            result->frameRate = GetFrameRate(packet->stream_index);
            if (IsRawStreamInput())
                IndexFrame(formatContext_->streams[packet->stream_index], packet->pos,
                           videoPacketsRead_.load(), packet->size, packet->flags);
        }
    }
    FreePacket(packet);
    return result;
}

CodecFrame *CFileDecoder::ReadRawFrame(int) {
    std::lock_guard<ZvThreadMutex> lock(readLock_);
    if (stopFlag_ || !formatContext_)
        return nullptr;
    for (;;) {
        AVPacket *packet = soughtToEnd_ ? nullptr : ReadPacket(formatContext_.get());
        if (!packet) {
            *frame_ = CodecFrame{};
            frame_->kind = FRAME_KIND_END_OF_FILE;
            return frame_.get();
        }
        const int streamType = GetStreamType(packet->stream_index);
        if (streamType == AVMEDIA_TYPE_VIDEO) {
            CountVideoPacket();
            frame_->kind = FRAME_KIND_RAW_VIDEO;
        } else if (streamType == AVMEDIA_TYPE_AUDIO) {
            frame_->kind = FRAME_KIND_RAW_AUDIO;
        } else {
            // Neither picture nor sound (a data stream of an AVI file): passed over.
            FreePacket(packet);
            if (stopFlag_)
                return nullptr;
            continue;
        }
        // The packet stays referenced until the next read, so its bytes stay valid until then.
        frame_->planes[0] = packet->data;
        frame_->strides[0] = packet->size;
        frame_->timestamp = packet->pts == AV_NOPTS_VALUE ? 0 : uint32_t(packet->pts);
        return frame_.get();
    }
}

int CFileDecoder::SetPlayTime(double seconds) {
    std::lock_guard<ZvThreadMutex> lock(readLock_);
    AVStream *stream = VideoStream();
    if (!stream || std::strcmp(formatContext_->iformat->name, "rtsp") == 0)
        return 0;
    const int rate = GetFrameRate(videoStreamIndex_);
    // The frame at that time, truncated; a time before the start (or no number) is the start.
    const double wanted = std::isnan(seconds) ? 0.0 : std::trunc(rate * seconds);
    const int64_t frame =
        int64_t(std::clamp(wanted, 0.0, double(std::numeric_limits<int32_t>::max())));
    // At or past the end of a file of known length: the end, whatever the demuxer would make of
    // such a time (AVI and MP4 land on the last key picture, MPEG-TS on none). Every read gives
    // the end until the next seek, and the clock stands at the length.
    const int32_t end = EndFrame();
    soughtToEnd_ = end > 0 && frame >= end;
    if (soughtToEnd_) {
        RestartVideoDecoding();
        videoPacketsRead_ = end;
        return 0;
    }
    bool sought = true;
    if (IsRawStreamInput()) {
        SeekByIndex(frame, AVSEEK_FLAG_FRAME);
    } else {
        // Frame numbers become time stamps of the stream's own time base, counted from its first
        // one (MPEG-TS time stamps, for one, do not start at 0). Some demuxers learn it only from
        // the stream's first packet; what is read before the seek does not matter.
        for (int i = 0; i < kStartTimeProbePackets && stream->start_time == AV_NOPTS_VALUE; ++i) {
            AVPacket *packet = ReadPacket(formatContext_.get());
            if (!packet)
                break;
            const bool video = packet->stream_index == videoStreamIndex_;
            FreePacket(packet);
            if (video)
                break;
        }
        int64_t timestamp = av_rescale_q(frame, AVRational{1, rate}, stream->time_base);
        if (stream->start_time != AV_NOPTS_VALUE)
            timestamp = av_sat_add64(timestamp, stream->start_time);
        // The last key picture at or before the time.
        if (IsTransportStreamInput())
            sought = SeekTransportStream(timestamp);
        else
            sought = avformat_seek_file(formatContext_.get(), videoStreamIndex_,
                                        std::numeric_limits<int64_t>::min(), timestamp, timestamp,
                                        0) >= 0;
    }
    if (!sought && frame < avformat_index_get_entries_count(stream)) {
        const int64_t position = avformat_index_get_entry(stream, int(frame))->pos;
        avformat_seek_file(formatContext_.get(), videoStreamIndex_, position, position, position,
                           AVSEEK_FLAG_BYTE);
    }
    RestartVideoDecoding();
    videoPacketsRead_ = int32_t(frame);
    return 0;
}

bool CFileDecoder::SeekTransportStream(int64_t timestamp) {
    // FFmpeg's MPEG-TS seek is a search by decoding time stamps over packets of any kind: it
    // lands on some packet near the time, from which decoding starts at the next key picture,
    // one key interval late. So: seek to a point before the time, read forward to the first
    // video packet decoded after it, and go back by byte to the last key packet shown at or
    // before it. With no key packet in between, start further back (twice as far each time).
    const AVStream *stream = VideoStream();
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    int64_t back = av_rescale_q(1, AVRational{1, 1}, stream->time_base);
    int64_t from = timestamp;
    for (int attempt = 0; attempt < kMaxTransportStreamSeekAttempts && !stopFlag_; ++attempt) {
        const bool fromStart = from <= start;
        if (fromStart)
            avformat_seek_file(formatContext_.get(), -1, 0, 0, 0, AVSEEK_FLAG_BYTE);
        else
            avformat_seek_file(formatContext_.get(), videoStreamIndex_,
                               std::numeric_limits<int64_t>::min(), from, from, 0);
        int64_t keyPosition = -1;
        while (!stopFlag_) {
            AVPacket *packet = ReadPacket(formatContext_.get());
            if (!packet)
                break;
            const bool video = packet->stream_index == videoStreamIndex_;
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            const bool shownBefore = packet->pts != AV_NOPTS_VALUE && packet->pts <= timestamp;
            const bool decodedAfter =
                packet->dts != AV_NOPTS_VALUE ? packet->dts > timestamp : !shownBefore;
            if (video && key && shownBefore && packet->pos >= 0)
                keyPosition = packet->pos;
            FreePacket(packet);
            // Every later picture is decoded, and so shown, after the time.
            if (video && decodedAfter)
                break;
        }
        if (keyPosition >= 0)
            return avformat_seek_file(formatContext_.get(), -1, keyPosition, keyPosition,
                                      keyPosition, AVSEEK_FLAG_BYTE) >= 0;
        if (fromStart)
            break;
        from = av_sat_sub64(timestamp, back);
        back = av_sat_add64(back, back);
    }
    return false;
}

int CFileDecoder::SeekByIndex(int64_t frame, int flags) {
    AVStream *stream = VideoStream();
    if (!stream)
        return 0;
    auto seekToByte = [this, stream](int64_t position) {
        avformat_seek_file(formatContext_.get(), stream->index, position, position, position,
                           AVSEEK_FLAG_BYTE);
    };
    const int found = av_index_search_timestamp(stream, frame, flags);
    if (found >= 0) {
        seekToByte(avformat_index_get_entry(stream, found)->pos);
        return 0;
    }
    // Past the indexed part: read on from the last entry (or the start), indexing as we go. The
    // packets are numbered as reading numbers them: the first video packet is frame 1.
    int64_t count = 1;
    int64_t start = 0;
    if (const int entries = avformat_index_get_entries_count(stream); entries > 0) {
        const AVIndexEntry *last = avformat_index_get_entry(stream, entries - 1);
        start = last->pos;
        count = last->timestamp;
    }
    seekToByte(start);
    while (!stopFlag_) {
        AVPacket *packet = ReadPacket(formatContext_.get());
        if (!packet) {
            if (lastReadError_ == AVERROR(EAGAIN))
                continue;
            break;
        }
        const bool video = packet->stream_index == stream->index;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        const int64_t position = packet->pos;
        if (video)
            IndexFrame(stream, position, count++, 0, packet->flags);
        FreePacket(packet);
        if (video && key && count >= frame) {
            // Reading goes on with this key packet itself, so the first picture after the seek
            // is the key picture and decodes clean.
            seekToByte(position);
            break;
        }
    }
    return 0;
}

}  // namespace BasicCodec
