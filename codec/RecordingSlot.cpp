#include "codec/RecordingSlot.h"

#include <cstring>
#include <mutex>
#include <new>

namespace BasicCodec {

namespace {

// The H.265 decoder leaves a packet in this form after dropping its leading empty parameter-set
// unit; the recording leaves out the first 5 bytes, the remains of that unit.
constexpr uint8_t kH265EmptyUnitPrefix[] = {0x00, 0x00, 0x00, 0x01, 0x40, 0x00,
                                            0x00, 0x00, 0x01, 0x40, 0x01};
constexpr int kH265EmptyUnitSkip = 5;

// Frame rates from 200 up are not believed; such a recording runs at 25.
constexpr int kMaxRecordFrameRate = 200;
constexpr int kFallbackRecordFrameRate = 25;

}  // namespace

RecordingSource RecordingSource::From(const AVCodecContext *video, int streamFrameRate,
                                      const AVCodecContext *audio) {
    RecordingSource source;
    if (video != nullptr) {
        source.hasVideo = true;
        source.videoCodec = video->codec_id;
        source.width = video->width;
        source.height = video->height;
        source.videoBitRate = video->bit_rate;
        source.streamFrameRate = streamFrameRate;
    }
    if (audio != nullptr) {
        source.hasAudio = true;
        source.audioBitRate = audio->bit_rate;
        source.sampleRate = audio->sample_rate;
        source.channels = audio->ch_layout.nb_channels;
    }
    return source;
}

CRecordingSlot::CRecordingSlot(uint32_t diskFullBit, uint32_t firstWriteBit)
    : diskFullBit_(diskFullBit), firstWriteBit_(firstWriteBit) {}

CRecordingSlot::~CRecordingSlot() { Stop(); }

int CRecordingSlot::Start(const char *path, int fps, const RecordingSource *source) {
    std::lock_guard lock(lock_);
    if (source == nullptr || recorder_ != nullptr)
        return -1;
    auto recorder = std::unique_ptr<CMediaRecorder>(new (std::nothrow) CMediaRecorder);
    if (recorder == nullptr)
        return -1;
    int result = -1;
    if (recorder->Open(path) == 0) {
        bool streamsAdded = true;
        if (source->hasVideo) {
            int rate = fps > 0 ? fps : source->streamFrameRate;
            if (rate >= kMaxRecordFrameRate)
                rate = kFallbackRecordFrameRate;
            streamsAdded = recorder->AddVideoStream(source->videoCodec, source->width,
                                                    source->height, rate, source->videoBitRate) == 0;
        }
        if (streamsAdded && source->hasAudio)
            streamsAdded = recorder->AddAudioStream(source->audioBitRate, source->sampleRate,
                                                    source->channels) == 0;
        // A stream that could not be added fails the start rather than leaving the file without it.
        if (streamsAdded)
            result = recorder->Begin();
    }
    recorder_ = std::move(recorder);
    // Only a recording that opened can announce its first write.
    firstWritePending_ = result == 0;
    return result;
}

uint32_t CRecordingSlot::Write(const AVPacket *packet, int videoStreamIndex, int audioStreamIndex) {
    std::lock_guard lock(lock_);
    if (recorder_ == nullptr || packet == nullptr || packet->stream_index < 0)
        return 0;
    int result = 0;
    if (packet->stream_index == videoStreamIndex) {
        const uint8_t *data = packet->data;
        int size = packet->size;
        if (size >= int(sizeof kH265EmptyUnitPrefix) && data != nullptr &&
            std::memcmp(data, kH265EmptyUnitPrefix, sizeof kH265EmptyUnitPrefix) == 0) {
            data += kH265EmptyUnitSkip;
            size -= kH265EmptyUnitSkip;
        }
        result = recorder_->WriteVideo(data, size, uint16_t(packet->flags & AV_PKT_FLAG_KEY));
    } else if (packet->stream_index == audioStreamIndex) {
        result = recorder_->WriteAudio(packet->data, packet->size);
    }
    if (result == AVERROR(ENOSPC))
        return diskFullBit_;
    if (firstWritePending_) {
        firstWritePending_ = false;
        return firstWriteBit_;
    }
    return 0;
}

int CRecordingSlot::Stop() {
    std::lock_guard lock(lock_);
    if (recorder_ == nullptr)
        return -1;
    recorder_->Close();
    recorder_.reset();
    return 0;
}

}  // namespace BasicCodec
