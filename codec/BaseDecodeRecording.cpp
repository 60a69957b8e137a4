// The recording operations of the decoder base: two independent recordings, each copying the
// compressed video packets as read and the decoded 16-bit PCM into an AVI file.
#include <mutex>

#include "codec/BaseDecode.h"

namespace BasicCodec {

void CBaseDecode::PublishRecordingSource() {
    std::optional<RecordingSource> source;
    if (formatContext_) {
        const int streams = static_cast<int>(formatContext_->nb_streams);
        const bool video = videoStreamIndex_ >= 0 && videoStreamIndex_ < streams;
        const bool audio = audioStreamIndex_ >= 0 && audioStreamIndex_ < streams;
        const AVCodecContext *videoContext =
            video ? GetCodecContext(formatContext_.get(), videoStreamIndex_) : nullptr;
        source = RecordingSource::From(
            videoContext, video ? GetFrameRate(videoStreamIndex_) : 0,
            audio ? GetCodecContext(formatContext_.get(), audioStreamIndex_) : nullptr);
        publishedWidth_ = videoContext ? videoContext->width : 0;
        publishedHeight_ = videoContext ? videoContext->height : 0;
        leadIn_.SetSource(*source);
    }
    std::lock_guard<std::mutex> lock(recordingSourceLock_);
    recordingSource_ = source;
}

int CBaseDecode::StartRecording(CRecordingSlot &slot, const char *path, int fps) {
    // The codec contexts belong to the reading thread, which writes the picture size into them
    // while it decodes; it publishes a copy of what a start needs whenever that changes.
    std::optional<RecordingSource> source;
    {
        std::lock_guard<std::mutex> lock(recordingSourceLock_);
        source = recordingSource_;
    }
    return slot.Start(path, fps, source ? &*source : nullptr);
}

int CBaseDecode::StartRecord(const char *path, int fps) {
    return StartRecording(recording1_, path, fps);
}

uint32_t CBaseDecode::WriteRecord(AVPacket *packet) {
    // One recording's lock at a time: recording 1 first, then recording 2.
    uint32_t status = recording1_.Write(packet, videoStreamIndex_, audioStreamIndex_, &leadIn_);
    status |= recording2_.Write(packet, videoStreamIndex_, audioStreamIndex_, &leadIn_);
    // Kept after the recordings took it, so that a recording that starts later writes it first.
    if (packet != nullptr && packet->stream_index >= 0 &&
        (packet->stream_index == videoStreamIndex_ || packet->stream_index == audioStreamIndex_))
        leadIn_.Add(packet, packet->stream_index == videoStreamIndex_);
    return status;
}

int CBaseDecode::StopRecord() { return recording1_.Stop(); }

int CBaseDecode::StartRecordAnother(const char *path, int fps) {
    return StartRecording(recording2_, path, fps);
}

int CBaseDecode::StopRecordAnother() { return recording2_.Stop(); }

}  // namespace BasicCodec
