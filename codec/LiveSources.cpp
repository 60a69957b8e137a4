/*
 * Tells FFmpeg what a host-fed source carries. A raw video class names its demuxer in the
 * constructor, and its FindStreams then fills in the codec parameters of the opened context; the
 * sound variants run that video step first and append a sound stream, so video keeps index 0.
 * Program-stream packets pass through a map repair on their way to the queue behind dataSource_.
 * Fed AVI goes another way: its open waits for a ReadFrame call, under readLock_.
 */
#include "codec/LiveSources.h"

#include <vector>

#include "codec/CodecDataSource.h"

namespace BasicCodec {

namespace {

// Adds the sound stream of a fed source: 8000 Hz mono, the codec that selects the system's own
// sound decoder. False when it cannot be made.
bool AddSoundStream(AVFormatContext *context, AVCodecID codecId, int64_t bitRate) {
    AVStream *stream = avformat_new_stream(context, nullptr);
    if (!stream)
        return false;
    AVCodecParameters *parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = codecId;
    parameters->bit_rate = bitRate;
    parameters->sample_rate = 8000;
    av_channel_layout_default(&parameters->ch_layout, 1);
    if (codecId == AV_CODEC_ID_ADPCM_G726)
        parameters->bits_per_coded_sample = 2;
    // One tick per sample: 160 samples, or 20 ms, span 160 ticks.
    stream->time_base = AVRational{1, 8000};
    return true;
}

// The streams of a video-and-sound source: the video class's result when the sound stream cannot
// be made, else the stream count. 0 for a null context.
int FindStreamsWithSound(AVFormatContext *context, int videoResult, AVCodecID soundCodec,
                         int64_t bitRate) {
    if (!context)
        return 0;
    // A context with two streams is complete; without this test a repeated call would append
    // another sound stream.
    if (context->nb_streams >= 2)
        return static_cast<int>(context->nb_streams);
    // Sound is added only once video has succeeded, else it could take index 0.
    if (videoResult <= 0 || !AddSoundStream(context, soundCodec, bitRate))
        return videoResult;
    return static_cast<int>(context->nb_streams);
}

// 8000 samples a second of 16 bits in one channel.
constexpr int64_t kPcmBitRate = 128000;

}  // namespace

int FindRawVideoStream(AVFormatContext *context, AVCodecID codecId) {
    if (!context)
        return -1;
    if (!avcodec_find_decoder(codecId))
        return 0;
    // A stream the demuxer made at the open is reused; a second one would shift the sound away
    // from index 1.
    AVStream *stream =
        context->nb_streams > 0 ? context->streams[0] : avformat_new_stream(context, nullptr);
    if (!stream)
        return 0;
    AVCodecParameters *parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = codecId;
    parameters->format = AV_PIX_FMT_YUV420P;
    parameters->width = 0;
    parameters->height = 0;
    stream->avg_frame_rate = AVRational{25, 1};
    // Time stamps cannot be scaled with a zero or negative time base. At 1/1200000 a frame lasts
    // 48000 ticks at 25 a second.
    if (stream->time_base.num <= 0 || stream->time_base.den <= 0)
        stream->time_base = AVRational{1, 1200000};
    return static_cast<int>(context->nb_streams);
}

CStreamH264::CStreamH264(CodecOpenParam *openParam) : CBaseDecode(openParam) {
    inputFormatName_ = "h264";
}

int CStreamH264::FindStreams(AVFormatContext *context) {
    return FindRawVideoStream(context, AV_CODEC_ID_H264);
}

CStreamH265::CStreamH265(CodecOpenParam *openParam) : CBaseDecode(openParam) {
    inputFormatName_ = "hevc";
}

int CStreamH265::FindStreams(AVFormatContext *context) {
    return FindRawVideoStream(context, AV_CODEC_ID_HEVC);
}

CStreamMJpeg::CStreamMJpeg(CodecOpenParam *openParam) : CBaseDecode(openParam) {
    inputFormatName_ = "mjpeg";
}

int CStreamMJpeg::FindStreams(AVFormatContext *context) {
    return FindRawVideoStream(context, AV_CODEC_ID_MJPEG);
}

CPsStreamH264::CPsStreamH264(CodecOpenParam *openParam) : CBaseDecode(openParam) {
    inputFormatName_ = "mpeg";
}

bool CPsStreamH264::PatchStreamMapLength(const uint8_t *m, int n, StreamMapFix *fix) {
    if (n <= 6)
        return false;
    const int psmLength = m[0] * 256 + m[1];
    const int infoLength = m[4] * 256 + m[5];
    // The length field takes bytes infoLength + 6 and infoLength + 7, and the test asks for one
    // byte beyond them: with infoLength 0, n must be at least 9. Both reads below depend on it.
    if (n - 6 <= infoLength + 2)
        return false;
    const int offset = infoLength + 6;
    fix->offset = offset;
    // psmLength counts what follows it: 2 flag bytes, the 2-byte infoLength, infoLength bytes,
    // this 2-byte field, its entries and a 4-byte CRC, so 10 bytes besides the two variable parts.
    // With psmLength 18 and infoLength 0 the field sits at offset 6 and should hold 8.
    fix->value = static_cast<uint16_t>(psmLength - infoLength - 10);
    fix->needed = (m[offset] << 8 | m[offset + 1]) != fix->value;
    return true;
}

bool CPsStreamH264::FixStreamMap(const uint8_t *data, int length, StreamMapFix *fix) {
    // The last three bytes slide through state. Starting from 0xFF rather than 0 means a start
    // code needs its own two zero bytes in the packet.
    uint32_t state = 0xFF;
    for (int i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        if (state == 0x000001) {
            if (byte == 0xBA) {  // pack header: look for the next start code
                // Forgets the prefix just used; the rest of the pack header is then scanned like
                // other bytes until the next 00 00 01.
                state = 0xFF;
                continue;
            }
            if (byte != 0xBC)  // a system header or a PES packet comes first: nothing to mend
                return false;
            if (!PatchStreamMapLength(data + i + 1, length - i - 1, fix))
                return false;
            // Makes the offset relative to the packet. For a packet that begins 00 00 01 BC, i is
            // 3, so offset 6 in the map becomes 10.
            fix->offset += i + 1;
            return true;
        }
        state = ((state << 8) | byte) & 0xFFFFFF;
    }
    return false;
}

// A packet without a map, or with one too short to judge, is queued as it came and leaves mending
// on. Null and empty packets skip the search but still reach PushData.
int CPsStreamH264::InputData(const CodecPacket *packet) {
    if (!dataSource_)
        return -1;
    StreamMapFix fix{};
    if (fixMap_ && packet && packet->data && packet->length > 0 &&
        FixStreamMap(packet->data, packet->length, &fix)) {
        if (!fix.needed) {
            // A consistent map: no more mending, for good.
            fixMap_ = false;
        } else {
            // The host's buffer may be reused or read-only: the mended copy is what is queued.
            std::vector<uint8_t> mended(packet->data, packet->data + packet->length);
            // Big-endian, high byte first: a value of 300 is stored as 1 and 44.
            mended[static_cast<size_t>(fix.offset)] = static_cast<uint8_t>(fix.value >> 8);
            mended[static_cast<size_t>(fix.offset) + 1] = static_cast<uint8_t>(fix.value);
            // Mending overwrites two bytes in place, so the length and the other packet fields
            // carry over unchanged.
            CodecPacket copy = *packet;
            copy.data = mended.data();
            // mended is freed when this method returns, so PushData must be done with the pointer
            // by then.
            return dataSource_->PushData(&copy);
        }
    }
    return dataSource_->PushData(packet);
}

// Reports a missing decoder as -1, where FindRawVideoStream gives 0, and appends a new stream on
// each call instead of reusing one.
int CPsStreamH264::FindStreams(AVFormatContext *context) {
    if (!context || !avcodec_find_decoder(AV_CODEC_ID_H264))
        return -1;
    AVStream *stream = avformat_new_stream(context, nullptr);
    if (!stream)
        return -1;
    stream->id = 0x1E0;
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_H264;
    stream->codecpar->format = AV_PIX_FMT_YUV420P;
    return 1;
}

CStreamAvi::CStreamAvi(CodecOpenParam *openParam) : CBaseDecode(openParam) {}

int CStreamAvi::OpenStreams() {
    // ReadFrame holds the same lock, so the input is not closed in the middle of a read.
    std::lock_guard<ZvThreadMutex> lock(readLock_);
    if (formatContext_)
        CloseInput();
    return 1;
}

CodecFrame *CStreamAvi::ReadFrame(int mode) {
    std::lock_guard<ZvThreadMutex> lock(readLock_);
    if (!formatContext_ && !stopFlag_) {
        // A context whose streams could not be found is closed, so the next read tries again.
        if (CBaseDecode::OpenStreams() < 0 && formatContext_)
            CloseInput();
    }
    // Also reached when the open failed or stopFlag_ is set, so formatContext_ may still be null
    // here.
    return CBaseDecode::ReadFrame(mode);
}

CStreamG711::CStreamG711(CodecOpenParam *openParam) : CBaseDecode(openParam) {}

// An empty context with no demuxer; the path is ignored, and the result is null if memory runs
// out. FindStreams then adds the sound as stream 0.
AVFormatContext *CStreamG711::OpenInput(const char *) { return avformat_alloc_context(); }

int CStreamG711::FindStreams(AVFormatContext *context) {
    if (!context || !AddSoundStream(context, AV_CODEC_ID_PCM_S16LE, kPcmBitRate))
        return 0;
    return static_cast<int>(context->nb_streams);
}

CStreamH264G711::CStreamH264G711(CodecOpenParam *openParam) : CStreamH264(openParam) {}

// The caller's mode is dropped, so asking for another one has no effect.
CodecFrame *CStreamH264G711::ReadFrame(int) { return CBaseDecode::ReadFrame(READ_MODE_PACKETS); }

int CStreamH264G711::FindStreams(AVFormatContext *context) {
    const int count = FindStreamsWithSound(context, CStreamH264::FindStreams(context),
                                           AV_CODEC_ID_PCM_S16LE, kPcmBitRate);
    // Streams are labelled only when both are there; a source left with video alone keeps its ids.
    if (context && count >= 2)
        TagStreams(context);
    return count;
}

int CStreamH264G711::TagStreams(AVFormatContext *context) {
    if (!context)
        return -1;
    // Matches by type and codec rather than by index, so streams of other kinds keep their ids and
    // a repeated call changes nothing.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream *stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            stream->codecpar->codec_id == AV_CODEC_ID_H264)
            stream->id = 3;
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                 stream->codecpar->codec_id == AV_CODEC_ID_PCM_S16LE)
            stream->id = 0x1100;
    }
    return 0;
}

CStreamH265G711::CStreamH265G711(CodecOpenParam *openParam) : CStreamH265(openParam) {}

CodecFrame *CStreamH265G711::ReadFrame(int) { return CBaseDecode::ReadFrame(READ_MODE_PACKETS); }

// The video step runs first, as an argument, and its result is returned when sound cannot be
// added. Ids are not set here.
int CStreamH265G711::FindStreams(AVFormatContext *context) {
    return FindStreamsWithSound(context, CStreamH265::FindStreams(context), AV_CODEC_ID_PCM_S16LE,
                                kPcmBitRate);
}

CStreamMJpegG711::CStreamMJpegG711(CodecOpenParam *openParam) : CStreamMJpeg(openParam) {}

CodecFrame *CStreamMJpegG711::ReadFrame(int) { return CBaseDecode::ReadFrame(READ_MODE_PACKETS); }

int CStreamMJpegG711::FindStreams(AVFormatContext *context) {
    return FindStreamsWithSound(context, CStreamMJpeg::FindStreams(context), AV_CODEC_ID_PCM_S16LE,
                                kPcmBitRate);
}

CStreamH264G726::CStreamH264G726(CodecOpenParam *openParam) : CStreamH264(openParam) {}

CodecFrame *CStreamH264G726::ReadFrame(int) { return CBaseDecode::ReadFrame(READ_MODE_PACKETS); }

// The sound bit rate comes from the open record, or is 0 without one; the sample rate and time
// base are the same as for PCM.
int CStreamH264G726::FindStreams(AVFormatContext *context) {
    return FindStreamsWithSound(context, CStreamH264::FindStreams(context), AV_CODEC_ID_ADPCM_G726,
                                openParam_ ? openParam_->g726BitRate : 0);
}

CStreamH265G726::CStreamH265G726(CodecOpenParam *openParam) : CStreamH265(openParam) {}

CodecFrame *CStreamH265G726::ReadFrame(int) { return CBaseDecode::ReadFrame(READ_MODE_PACKETS); }

int CStreamH265G726::FindStreams(AVFormatContext *context) {
    return FindStreamsWithSound(context, CStreamH265::FindStreams(context), AV_CODEC_ID_ADPCM_G726,
                                openParam_ ? openParam_->g726BitRate : 0);
}

}  // namespace BasicCodec
