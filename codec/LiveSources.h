// The decoders of fed sources: the host pushes compressed frames one by one into the decoder's
// packet queue and a reading thread pulls decoded pictures and PCM. A raw elementary stream is
// read through FFmpeg's demuxer named after it, which opens without reading; the sound that goes
// with it is a stream of its own that only packets taken one by one (ReadMode 2) reach.
#pragma once

#include <atomic>

#include "codec/BaseDecode.h"

namespace BasicCodec {

// The stream that FFmpeg's raw-video demuxer made (time base 1/1200000, full parsing), given the
// values of a fed raw stream: 25 frames a second, the size left to the stream. -1 for a null
// context; 0 when FFmpeg cannot decode the codec or the stream cannot be made; else the stream
// count.
int FindRawVideoStream(AVFormatContext *context, AVCodecID codecId);

// Fed raw H.264 (DecoderType 3).
class CStreamH264 : public CBaseDecode {
public:
    explicit CStreamH264(CodecOpenParam *openParam);
    int FindStreams(AVFormatContext *context) override;
};

// Fed raw H.265 (DecoderType 8); FFmpeg decodes until its first picture, then the library.
class CStreamH265 : public CBaseDecode {
public:
    explicit CStreamH265(CodecOpenParam *openParam);
    int FindStreams(AVFormatContext *context) override;
};

// Fed Motion JPEG (DecoderType 6); fed sound packets are dropped.
class CStreamMJpeg : public CBaseDecode {
public:
    explicit CStreamMJpeg(CodecOpenParam *openParam);
    int FindStreams(AVFormatContext *context) override;
};

// Fed MPEG program stream carrying H.264 (DecoderType 5). The system has no program-stream
// demuxer, so the source does not open; fed stream maps are still mended as they are queued.
class CPsStreamH264 : public CBaseDecode {
public:
    explicit CPsStreamH264(CodecOpenParam *openParam);
    // Queues the packet; while mending is on, a stream map whose elementary_stream_map_length
    // disagrees with its other lengths is queued mended (the host's bytes are not touched).
    int InputData(const CodecPacket *packet) override;
    int FindStreams(AVFormatContext *context) override;

    // Where a packet's stream map needs a new elementary_stream_map_length.
    struct StreamMapFix {
        int offset;      // of the big-endian 16-bit field in the packet
        uint16_t value;  // what the map's own lengths imply
        bool needed;     // false when the field already holds value
    };
    // Looks for a stream map at the start of the packet (after pack headers only).
    static bool FixStreamMap(const uint8_t *data, int length, StreamMapFix *fix);
    // The fix for the bytes m[0..n) after a map's start code id; false when they are too short.
    static bool PatchStreamMapLength(const uint8_t *m, int n, StreamMapFix *fix);

    bool FixingStreamMaps() const { return fixMap_.load(); }

private:
    std::atomic<bool> fixMap_{true};
};

// Fed AVI data (DecoderType 7): the format is probed from the fed bytes, so the open is put
// off until the first read, and tried again on later reads until it succeeds.
class CStreamAvi : public CBaseDecode {
public:
    explicit CStreamAvi(CodecOpenParam *openParam);
    CodecFrame *ReadFrame(int mode) override;
    // Opens nothing (an input open before is closed): 1.
    int OpenStreams() override;
};

// Fed sound of the G.711 family alone (DecoderType 0x1100): no demuxer, ReadMode 2 only.
class CStreamG711 : public CBaseDecode {
public:
    explicit CStreamG711(CodecOpenParam *openParam);
    AVFormatContext *OpenInput(const char *path) override;
    int FindStreams(AVFormatContext *context) override;
};

// The video-and-sound sources: video is stream 0, sound stream 1. They always take the fed
// packets one by one (ReadMode 2), since the demuxer would read the sound packets' bytes as
// video.
class CStreamH264G711 : public CStreamH264 {
public:
    explicit CStreamH264G711(CodecOpenParam *openParam);
    CodecFrame *ReadFrame(int mode) override;
    int FindStreams(AVFormatContext *context) override;
    // Labels the H.264 stream with stream id 3 and the PCM stream with 0x1100: 0; -1 for null.
    virtual int TagStreams(AVFormatContext *context);
};

class CStreamH265G711 : public CStreamH265 {
public:
    explicit CStreamH265G711(CodecOpenParam *openParam);
    CodecFrame *ReadFrame(int mode) override;
    int FindStreams(AVFormatContext *context) override;
};

class CStreamMJpegG711 : public CStreamMJpeg {
public:
    explicit CStreamMJpegG711(CodecOpenParam *openParam);
    CodecFrame *ReadFrame(int mode) override;
    int FindStreams(AVFormatContext *context) override;
};

class CStreamH264G726 : public CStreamH264 {
public:
    explicit CStreamH264G726(CodecOpenParam *openParam);
    CodecFrame *ReadFrame(int mode) override;
    int FindStreams(AVFormatContext *context) override;
};

class CStreamH265G726 : public CStreamH265 {
public:
    explicit CStreamH265G726(CodecOpenParam *openParam);
    CodecFrame *ReadFrame(int mode) override;
    int FindStreams(AVFormatContext *context) override;
};

}  // namespace BasicCodec
