// The decoders of sources opened by path (DecoderType 1): files and RTSP addresses. One packet
// is read and decoded per call; the count of video packets read is the clock. Raw H.264 and
// H.265 record files, which begin with a RawStreamFileHeader, get a frame index that grows while
// they are played and seeked, since their demuxers cannot seek themselves.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/BaseDecode.h"
#include "codec/RawStreamFileHeader.h"

namespace BasicCodec {

class CFileDecoder : public CBaseDecode {
public:
    explicit CFileDecoder(CodecOpenParam *openParam);

    // Reads one packet and decodes it: a picture, a PCM block, the end-of-file record
    // (kind 0x1100, again at every read after the end or a seek to it), the connection-reset
    // record (-10054), or null (no frame from this packet, stopped, another read failure).
    CodecFrame *ReadFrame(int mode) override;
    // One packet, not decoded: kind 0x60 (video) or 0x3c (sound) with its bytes; 0x1100 once no
    // packet can be read.
    CodecFrame *ReadRawFrame(int mode) override;
    // Seconds, at the video stream's frame rate; no lock is taken. A raw record file (H.264 or
    // H.265) takes its total from the header, any other input the video stream's duration (an
    // MPEG-TS file the span of its time stamps, learnt at the open).
    double GetTotalTime() override;
    // The frame count / frame rate, at most the total time when that is known.
    double GetPlayTime() override;
    // Seeks to the frame at that time (nothing for an RTSP address); a time at or past the end
    // of a file of known length goes to its end. Always 0.
    int SetPlayTime(double seconds) override;

    // A path that is not an rtsp:// address is opened as a plain file name.
    AVFormatContext *OpenInput(const char *path) override;
    // The streams the open found (no stream discovery is run): their count, or -1.
    int FindStreams(AVFormatContext *context) override;
    // The base's decoders, then, for a raw record file, its header: frame rate and total frames.
    int OpenDecoders(AVFormatContext *context) override;
    void CloseInput() override;

    // Reads the header of the file at the path: 0, or -1 (no file, no magic).
    int ReadFileHeader();
    // Seeks a raw record file to frame number f: through the frame index, or by reading forward
    // from its last entry to the first key packet numbered f - 1 or more. Always 0.
    int SeekByIndex(int64_t frame, int flags);

    int32_t TotalFrames() const { return totalFrames_; }
    const RawStreamFileHeader &FileHeader() const { return fileHeader_; }

protected:
    // True for raw H.264 and H.265 inputs, which carry the header and the frame index.
    bool IsRawStreamInput() const;
    // True for MPEG-TS inputs, whose seeks and length take their own way.
    bool IsTransportStreamInput() const;
    // The video stream's duration in frames at its frame rate; 0 when FFmpeg does not know it.
    int32_t DurationFrames();
    // Gives an MPEG-TS input whose video stream has no duration the span of its time stamps.
    void LearnTransportStreamLength();
    // The first video time stamp read from the byte position on, or the highest one up to the
    // end of the file (last); AV_NOPTS_VALUE when none was read.
    int64_t VideoTimeStampFrom(int64_t position, bool last);
    // Remembers the frame rate and total time of the open input for the lock-free getters.
    void KeepTimes();
    AVStream *VideoStream() const;
    // Seeks an MPEG-TS input to its last key picture whose presentation time is at or before
    // the time stamp (of the video stream's time base); false when none was found.
    bool SeekTransportStream(int64_t timestamp);
    // Makes the record the end-of-file or connection-reset result after a failed read; null for
    // any other failure.
    CodecFrame *ReadFailure();
    // The end-of-file record; the clock goes to the end frame.
    CodecFrame *EndOfFile();
    // The frame count at the end of the file: the header's total frames for a raw record file,
    // the video stream's duration in frames otherwise; 0 when not known.
    int32_t EndFrame();
    // One more video packet read, the count saturating at the top of 32 bits.
    void CountVideoPacket();

    // Guarded by readLock_: the last seek went to the end of the file.
    bool soughtToEnd_ = false;
    int32_t totalFrames_ = 0;
    RawStreamFileHeader fileHeader_;
    std::atomic<int> timesFrameRate_{0};  // 0 while no input with a video stream is open
    std::atomic<double> totalTime_{0.0};
};

}  // namespace BasicCodec
