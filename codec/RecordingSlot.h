// CRecordingSlot: one of the two recordings of a decoder. It owns the recorder while a recording
// runs, its lock, and the first-write mark, and turns the results of the writes into the
// recording's two RecordStatusFlags bits.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec/FfmpegPtr.h"
#include "codec/MediaRecorder.h"
#include "platform/ZvThreadMutex.h"

namespace BasicCodec {

// What a recording start copies from the decoder's streams.
struct RecordingSource {
    bool hasVideo = false;
    AVCodecID videoCodec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    int64_t videoBitRate = 0;
    int streamFrameRate = 0;  // the video stream's own frame rate, for fps 0 or below
    // The video stream's codec configuration (an MP4 file's avcC or hvcC record, say).
    std::vector<uint8_t> videoExtradata;
    bool hasAudio = false;
    int64_t audioBitRate = 0;
    int sampleRate = 0;
    int channels = 0;

    // From the codec contexts of the video and audio streams (either may be null).
    static RecordingSource From(const AVCodecContext *video, int streamFrameRate,
                                const AVCodecContext *audio);
};

class CRecordingSlot {
public:
    // diskFullBit and firstWriteBit: the recording's RecordStatusFlags.
    CRecordingSlot(uint32_t diskFullBit, uint32_t firstWriteBit);
    ~CRecordingSlot();
    CRecordingSlot(const CRecordingSlot &) = delete;
    CRecordingSlot &operator=(const CRecordingSlot &) = delete;

    // Starts recording the source (null: the decoder is not open) to path. 0 started, -1 not.
    // A start that fails after a recorder was made leaves it in the slot until Stop: its writes
    // reach no file, and further starts are refused. H.264 and H.265 stored length-prefixed are
    // recorded with start codes, their parameter sets before the first picture.
    int Start(const char *path, int fps, const RecordingSource *source);
    // Hands one packet to the recording: a packet of the video stream as read, or the decoded
    // PCM of the audio stream. A recording with video begins at a key picture: until one comes
    // video and sound are dropped. Returns this recording's status bits for it; the first-write
    // bit comes with the first packet written.
    uint32_t Write(const AVPacket *packet, int videoStreamIndex, int audioStreamIndex);
    // Writes the trailer and ends the recording. 0; -1 when none runs; AVERROR(ENOSPC) when the
    // recording ended but its file is incomplete because the disk is full.
    int Stop();

private:
    // Whether a video packet can begin the recording: a key picture.
    bool BeginsRecording(const AVPacket *packet) const;
    // Writes a video packet, through the start-code conversion when there is one.
    int WriteVideo(const AVPacket *packet);
    int WriteVideoBytes(const uint8_t *data, int size, bool key);

    ZvThreadMutex lock_;
    // Guarded by lock_:
    std::unique_ptr<CMediaRecorder> recorder_;
    bool firstWritePending_ = false;
    bool waitingForKeyPicture_ = false;
    AVCodecID videoCodec_ = AV_CODEC_ID_NONE;
    // Length-prefixed H.264 or H.265 to start codes; null for a stream that has them already.
    BitstreamFilterPtr toAnnexB_;
    PacketPtr filterPacket_;
    const uint32_t diskFullBit_;
    const uint32_t firstWriteBit_;
};

}  // namespace BasicCodec
