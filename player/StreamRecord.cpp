#include "player/StreamRecord.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec/ExternDecoder.h"
#include "codec/MediaRecorder.h"

namespace {

constexpr int64_t kVideoBitRate = 400000;
constexpr int64_t kAudioBitRate = 128000;

AVCodecID VideoCodecOf(int videoCode) {
    switch (videoCode) {
    case STREAM_VIDEO_MJPEG: return AV_CODEC_ID_MJPEG;
    case STREAM_VIDEO_H264: return AV_CODEC_ID_H264;
    case STREAM_VIDEO_H265: return AV_CODEC_ID_HEVC;
    default: return AV_CODEC_ID_NONE;
    }
}

bool IsRecordedVideo(int videoCode) { return VideoCodecOf(videoCode) != AV_CODEC_ID_NONE; }

// The decoder's packet flags of a coded sound frame, and how many of its bytes the decoder's
// sample buffer can take at a time. A subtype of 0 means the frame is PCM already.
struct SoundCoding {
    int subtype;
    int maxPieceBytes;
};

SoundCoding SoundCodingOf(int audioCode) {
    using BasicCodec::CExternDecoder;
    switch (audioCode) {
    case STREAM_AUDIO_G711A: return {PACKET_SUBTYPE_G711A, CExternDecoder::kSampleBufferBytes / 2};
    case STREAM_AUDIO_G711U: return {PACKET_SUBTYPE_G711U, CExternDecoder::kSampleBufferBytes / 2};
    case STREAM_AUDIO_IMA_ADPCM:
        return {PACKET_SUBTYPE_IMA_ADPCM, CExternDecoder::kSampleBufferBytes / 4};
    default: return {0, 0};
    }
}

bool IsRecordedAudio(int audioCode) {
    return audioCode == STREAM_AUDIO_PCM16 || SoundCodingOf(audioCode).subtype != 0;
}

}  // namespace

CStreamRecord::CStreamRecord() : recorder_(new (std::nothrow) CMediaRecorder) {}

CStreamRecord::~CStreamRecord() {
    if (recorder_)
        recorder_->Close();
}

int CStreamRecord::Open(const char *path, const StreamFrameInfo &info) {
    if (!recorder_ || !path)
        return -1;
    if (recorder_->Open(path) != 0) {
        recorder_->Close();
        return -1;
    }
    if (info.videoCode != STREAM_VIDEO_NONE) {
        // A frame rate of 0 would give the stream a time base of 1/0.
        const int frameRate = info.frameRate != 0 ? info.frameRate : kDefaultFrameRate;
        recorder_->AddVideoStream(VideoCodecOf(info.videoCode), info.width, info.height, frameRate,
                                  kVideoBitRate);
    }
    if (info.audioCode != STREAM_AUDIO_NONE)
        AddAudio(info.audioCode, info.sampleRate != 0 ? info.sampleRate : kDefaultSampleRate);
    if (recorder_->Begin() != 0) {
        recorder_->Close();
        return -1;
    }
    return 0;
}

int CStreamRecord::Input(const uint8_t *data, int length, const StreamFrameInfo &info) {
    if (!data || length < 1)
        return -1;
    switch (info.mediaKind) {
    case STREAM_MEDIA_VIDEO:
        if (!IsRecordedVideo(info.videoCode) || !recorder_)
            return -1;
        return recorder_->WriteVideo(data, length, info.frameType);
    case STREAM_MEDIA_AUDIO:
        if (!IsRecordedAudio(info.audioCode))
            return -1;
        return WriteAudio(data, length, info.audioCode);
    default: return -1;
    }
}

int CStreamRecord::Close() { return recorder_ ? recorder_->Close() : -1; }

bool CStreamRecord::EnsureAudioDecoder() {
    if (audioDecoder_)
        return true;
    std::unique_ptr<BasicCodec::CExternDecoder> decoder(new (std::nothrow)
                                                            BasicCodec::CExternDecoder);
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!decoder || !packet_ || !frame_ || decoder->Open(nullptr) != 0)
        return false;
    audioDecoder_ = std::move(decoder);
    return true;
}

int CStreamRecord::AddAudio(int audioCode, int sampleRate) {
    if (!recorder_)
        return -1;
    if (SoundCodingOf(audioCode).subtype != 0 && !EnsureAudioDecoder())
        return -1;
    return recorder_->AddAudioStream(kAudioBitRate, sampleRate, 1);
}

int CStreamRecord::WriteAudio(const uint8_t *data, int length, int audioCode) {
    if (!recorder_ || !data || length < 1)
        return -1;
    const SoundCoding coding = SoundCodingOf(audioCode);
    if (coding.subtype == 0)
        return recorder_->WriteAudio(data, length);  // PCM already
    // Coded sound is decoded whatever code the record was opened with, so that the PCM stream
    // never receives coded bytes.
    if (!EnsureAudioDecoder())
        return -1;
    // The decoder's sample buffer holds the PCM of a limited piece of a frame: a longer frame
    // is decoded and written piece by piece, its coder state running on between pieces.
    int result = 0;
    for (int offset = 0; offset < length && result >= 0; offset += coding.maxPieceBytes) {
        packet_->data = const_cast<uint8_t *>(data + offset);  // the decoder only reads it
        packet_->size = std::min(coding.maxPieceBytes, length - offset);
        packet_->flags = coding.subtype;
        int got = 0;
        const int decoded = audioDecoder_->Decode(packet_.get(), frame_.get(), &got);
        packet_->data = nullptr;
        packet_->size = 0;
        if (decoded < 0 || got <= 0)
            return -1;
        result = recorder_->WriteAudio(frame_->data[0], frame_->linesize[0]);
    }
    return result;
}
