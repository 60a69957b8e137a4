// The base of every decoder behind a decoder handle: one object per opened source (a fed stream,
// a recorded file or an RTSP address). It owns the source's demuxing context, one codec context
// and one per-stream decoder for each stream, the queue of fed packets, the recording state and
// the CodecFrame that every read fills. The caller pulls: each ReadFrame reads and decodes packets
// on the caller's thread until one picture or one block of PCM is ready. No thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "codec/FfmpegPtr.h"
#include "codec/RecordingSlot.h"
#include "platform/ZvThreadMutex.h"
#include "qk_codec.h"

namespace BasicCodec {

class CCodecDataSource;
class CDecoder;

class CBaseDecode {
public:
    // Size of the custom input's buffer.
    static constexpr int kInputBufferSize = 32768;
    // Read time-outs in seconds.
    static constexpr int kReadTimeout = 5;
    static constexpr int kPausedReadTimeout = 1;

    // Takes the handle's open record (kept, not owned). Fed sources (sourceKind 0) get their
    // packet queue and write its read callback into the record; sourceKind 2 copies the path;
    // any other kind clears the record's read callback.
    explicit CBaseDecode(CodecOpenParam *openParam);
    CBaseDecode(const CBaseDecode &) = delete;
    CBaseDecode &operator=(const CBaseDecode &) = delete;
    virtual ~CBaseDecode();

    // Clears the stop flag and opens the source (an input open before is closed first):
    // the number of stream decoders opened, 0 when none opened, -1 when the source does not open.
    virtual int Open();
    // Queues a fed packet: 1, -8 queue full, -1 without a queue.
    virtual int InputData(const CodecPacket *packet);
    virtual int GetBufferInfo(int *limit, int *queued);
    virtual int ResetBuffer();
    virtual int SetFrameCache(int limit);
    // Reads packets and decodes them until one picture or one PCM block is ready; null when
    // none came (stopped, nothing queued in mode 2, a read failed or timed out, ...). Once the
    // source is closed (Stop), each read hands out one of the pictures the video decoder still
    // holds, then null.
    virtual CodecFrame *ReadFrame(int mode);
    virtual CodecFrame *ReadRawFrame(int mode);
    // The video decoder's own reference-counted frame behind `frame`, when `frame` is the
    // picture this decoder's last read handed out and its planes are that frame's planes: a
    // reference to it keeps the planes as they are after later reads. Null otherwise (a picture
    // in a buffer of the decoder's own, or one another reader made). For the reading thread,
    // between its reads: the frame is the decoder's until the next read.
    const AVFrame *PictureFrame(const CodecFrame *frame);
    // Ends blocking reads: every read returns null until the next Open. Takes no lock.
    virtual void Stop();
    virtual void CloseInput();
    virtual void SetDecoderFlag(uint8_t flag);
    // True when stopped or when the current blocking operation has lasted the time-out.
    virtual bool IsInterrupted();
    virtual int AdjustWidth(int width);
    // Input of the custom read callback: the open record's callback, its result clamped to size;
    // -1 without a callback.
    virtual int ReadSource(uint8_t *buffer, int size);
    // Called while the custom input has nothing: sleeps 10 ms; 1 = go on waiting.
    virtual int WaitForData();
    virtual int GetFrameRate(int streamIndex);
    virtual double GetTotalTime();
    virtual double GetPlayTime();
    virtual int SetPlayTime(double seconds);
    // 1 s read time-out and the source paused (on), or 5 s and resumed (off): FFmpeg's result;
    // AVERROR(ENOSYS) for a source without demuxer; -1 without an input (time-out unchanged).
    virtual int Pause(int on);

    // Recording to AVI files: two independent recordings.
    virtual int StartRecord(const char *path, int fps);
    // Hands a packet of the video stream, or a PCM block of the audio stream, to the recordings;
    // returns the RecordStatusFlags they report.
    virtual uint32_t WriteRecord(AVPacket *packet);
    // 0; -1 when not recording; AVERROR(ENOSPC) when stopped with the file incomplete for lack
    // of space.
    virtual int StopRecord();
    virtual int StartRecordAnother(const char *path, int fps);
    virtual int StopRecordAnother();

    virtual AVFormatContext *OpenInput(const char *path);
    virtual int FindStreams(AVFormatContext *context);
    virtual int OpenDecoders(AVFormatContext *context);
    virtual void CloseDecoders();
    // The decoding context of a stream, owned by this object (made from the stream's parameters
    // on first use); null for a null format context or an index outside its streams.
    virtual AVCodecContext *GetCodecContext(AVFormatContext *context, int index);
    virtual int OpenStreams();
    virtual void SetUrl(const char *url);
    virtual const char *GetUrl();
    // The next fed packet as the current packet (mode 2); null when nothing is queued.
    virtual AVPacket *ReadSourcePacket();
    // The demuxer's next packet as the current packet; null when the read failed.
    virtual AVPacket *ReadPacket(AVFormatContext *context);
    // Media type of a stream; -1 for an index that names no stream.
    virtual int GetStreamType(int streamIndex);
    virtual int FreePacket(AVPacket *packet);
    virtual int StreamIndexOfPacket(const CodecPacket *packet);
    // Decodes a packet into the frame: 1 when a picture or PCM block came out, else -1.
    virtual int DecodePacket(AVPacket *packet, AVFrame *frame);

    // Callbacks handed to FFmpeg; the opaque value is the decoder.
    static int AvioReadProc(void *opaque, uint8_t *buffer, int size);
    static int64_t AvioSeekProc(void *opaque, int64_t offset, int whence);
    static int InterruptProc(void *opaque);
    // Release hook of packets made from fed records: frees the queue's copy of the bytes.
    static void PacketDestructProc(void *opaque, uint8_t *data);

    // For tests and the recorder.
    AVFormatContext *FormatContext() const { return formatContext_.get(); }
    int VideoStreamIndex() const { return videoStreamIndex_; }
    int AudioStreamIndex() const { return audioStreamIndex_; }
    int ReadTimeout() const { return timeout_.load(); }
    CCodecDataSource *DataSource() const { return dataSource_.get(); }

protected:
    // Fills the frame record from a decoded picture or PCM block, with the time stamp pts;
    // null for a format that is not handed out (a picture of more than 8 bits a sample, for
    // one: the stream decoders give every other picture as 4:2:0).
    CodecFrame *FillFrame(int streamType, int64_t pts);
    // Once the input has ended: the next picture the video decoder still holds (pictures a
    // stream with B-frames keeps for reordering), as the frame record; null when none is left.
    CodecFrame *NextHeldPicture();
    // The decoder of the video stream; null without one.
    CDecoder *VideoDecoder() const;
    // Makes the video decoder take packets again after a seek: what it held is dropped and a
    // drain is ended.
    void RestartVideoDecoding();
    // Decodes a packet of a video or audio stream (streamType) into the video or audio frame and
    // hands the compressed video packet, or the PCM it decoded to, to the recordings, keeping
    // their status bits for the next frame handed out. DecodePacket's result.
    int DecodeAndRecord(AVPacket *packet, int streamType);
    // Replaces FFmpeg's H.265 decoder of a stream by the library decoder, seeded with what the
    // FFmpeg decoder collected; *got becomes 1 when the seed gave a picture.
    void HandOverH265(int streamIndex, AVFrame *frame, int *got);
    void FreeCustomInput();
    // Starts one of the two recordings on what the streams held at the last publication.
    int StartRecording(CRecordingSlot &slot, const char *path, int fps);
    // Copies what a recording start needs from the streams (under the read lock, on the thread
    // that opens or reads), so that starts on control threads never wait for a running read.
    void PublishRecordingSource();
    void StartClock();
    // A demuxer of the configured set, by name; null for "mpeg" and other names outside it.
    static const AVInputFormat *FindConfiguredInputFormat(const char *name);

    // Declared before the input so that it outlives it: the input reads through it.
    IoContextPtr avioContext_;
    InputContextPtr formatContext_;
    int streamsFound_ = 0;
    PacketPtr packet_;
    std::vector<std::unique_ptr<CDecoder>> decoders_;
    std::vector<CodecContextPtr> codecContexts_;
    // The file decoders' clock; read without the read lock by their play time.
    std::atomic<int> videoPacketsRead_{0};
    FramePtr videoFrame_;
    FramePtr audioFrame_;
    const char *inputFormatName_ = "";
    std::atomic<bool> stopFlag_{false};
    char path_[512] = {};
    CodecOpenParam *openParam_;
    ZvThreadMutex readLock_;
    std::unique_ptr<CCodecDataSource> dataSource_;
    int videoStreamIndex_ = -1;
    int audioStreamIndex_ = -1;
    std::unique_ptr<CodecFrame> frame_;
    std::atomic<int64_t> clockStart_{0};
    std::atomic<int> timeout_{kReadTimeout};
    int lastReadError_ = 0;
    // The two recordings, each with its recorder, its lock and its first-write mark.
    CRecordingSlot recording1_{RECORD_STATUS_DISK_FULL_1, RECORD_STATUS_FIRST_WRITE_1};
    CRecordingSlot recording2_{RECORD_STATUS_DISK_FULL_2, RECORD_STATUS_FIRST_WRITE_2};
    // The source's packets from its first key picture on, for a recording started with one of
    // its first pictures; the reading thread's.
    CRecordingLeadIn leadIn_;
    bool h265HandOverPending_ = false;
    // The video decoder has handed out every picture it held at the end of the input.
    bool videoDrained_ = false;

    // Status bits the recordings reported during reads that have not yet been handed out.
    uint32_t pendingRecordStatus_ = 0;
    // What a recording start needs from the input; empty while no input is open.
    std::mutex recordingSourceLock_;
    std::optional<RecordingSource> recordingSource_;
    // The picture size at the last publication, seen only by the reading thread.
    int publishedWidth_ = 0;
    int publishedHeight_ = 0;
    // The PCM block of a decoded sound packet, as handed to the recordings.
    PacketPtr pcmPacket_;
    // While a named demuxer is opened, the custom input answers end of data at once.
    std::atomic<bool> openingNamedDemuxer_{false};
};

}  // namespace BasicCodec
