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

// The packets of a source from its first key picture on (the video packets referenced, the PCM
// blocks copied), kept until its third picture has been decoded: a recording started with the
// first or second picture, which the first key picture's packets have already passed (a start
// that waited for the first picture, a host that starts at the first picture it reads), begins
// with them instead of waiting for the next key picture. Past kMaxBytes nothing is kept and such
// a start waits for the next key picture. Guarded by the decoder's read lock.
class CRecordingLeadIn {
public:
    static constexpr size_t kMaxBytes = size_t(8) << 20;
    // The pictures after which a start still begins with the packets kept.
    static constexpr int kPicturesKeptFor = 2;

    // The video coding of the source, by which its key pictures are found.
    void SetSource(const RecordingSource &source);
    // Keeps a packet that the recordings have just been handed (video or PCM), from the first
    // key picture on.
    void Add(const AVPacket *packet, bool video);
    // A picture was decoded; after the last one a start may come with, nothing is kept.
    void OnPicture();
    // A new input, or a seek: what is kept goes, and the lead-in begins again at the next key
    // picture.
    void Reset();
    const std::vector<PacketPtr> &Packets() const { return packets_; }

private:
    // Drops what is kept and keeps nothing more.
    void End();

    enum class State { WaitingForKeyPicture, Keeping, Ended };
    State state_ = State::WaitingForKeyPicture;
    AVCodecID videoCodec_ = AV_CODEC_ID_NONE;
    bool lengthPrefixed_ = false;
    int pictures_ = 0;
    size_t bytes_ = 0;
    std::vector<PacketPtr> packets_;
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
    // video and sound are dropped. The first packet after a start comes after what leadIn kept
    // (when given), so a recording started with a source's first pictures begins at its first
    // key picture. Returns this recording's status bits: the first-write bit with the first
    // packet written, the disk-full bit with the first write that fails for lack of space (every
    // later one fails too).
    uint32_t Write(const AVPacket *packet, int videoStreamIndex, int audioStreamIndex,
                   const CRecordingLeadIn *leadIn = nullptr);
    // Writes the trailer and ends the recording. 0; -1 when none runs; AVERROR(ENOSPC) when the
    // recording ended but its file is incomplete because the disk is full.
    int Stop();

private:
    uint32_t WriteLocked(const AVPacket *packet, int videoStreamIndex, int audioStreamIndex);
    // Writes a video packet, through the start-code conversion when there is one.
    int WriteVideo(const AVPacket *packet);
    int WriteVideoBytes(const uint8_t *data, int size, bool key);

    ZvThreadMutex lock_;
    // Guarded by lock_:
    std::unique_ptr<CMediaRecorder> recorder_;
    bool firstWritePending_ = false;
    bool waitingForKeyPicture_ = false;
    // Started, and the lead-in not yet written.
    bool leadInPending_ = false;
    // The last write failed for lack of space, and that was told.
    bool diskFullTold_ = false;
    AVCodecID videoCodec_ = AV_CODEC_ID_NONE;
    // Length-prefixed H.264 or H.265 to start codes; null for a stream that has them already.
    BitstreamFilterPtr toAnnexB_;
    PacketPtr filterPacket_;
    const uint32_t diskFullBit_;
    const uint32_t firstWriteBit_;
};

}  // namespace BasicCodec
