// The per-stream decoder: turns the packets of one stream into decoded frames through FFmpeg.
// Every decoder works on the stream's AVCodecContext, which the decoder base owns and lends:
// no decoder frees or closes it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "codec/FfmpegPtr.h"

namespace BasicCodec {

class CDecoder {
public:
    // libswscale's flags for the pictures that reach 4:2:0 through a conversion.
    static constexpr int kPictureConversionFlags = SWS_BILINEAR | SWS_ACCURATE_RND;

    CDecoder();
    CDecoder(const CDecoder &) = delete;
    CDecoder &operator=(const CDecoder &) = delete;
    // Forgets the codec context and frees the parameter-set buffer.
    virtual ~CDecoder();

    // Opens FFmpeg's decoder on the context: 1, or -1 (no context, a codec this system does not
    // decode through FFmpeg, or a failing open). Only H.264, HEVC, Motion JPEG and AAC are
    // opened; the decoder runs on the calling thread.
    virtual int Open(AVCodecContext *context);
    // Decodes one packet: one packet in, at most one picture out. *got is 1 when the frame holds
    // a picture, else 0. Pictures come out as YUV 4:2:0 (AV_PIX_FMT_YUV420P, or YUVJ420P for
    // full-range ones): a 4:2:2 picture as its own planes with its chroma rows read two apart,
    // other 8-bit layouts (4:4:4, 4:4:0, 4:1:1, grey, ...) converted by libswscale into a buffer
    // of this decoder that the frame references; deeper samples keep FFmpeg's format. Result: the
    // bytes used, or -1 on an error (an empty video packet is one). Sound is never decoded by
    // FFmpeg: success with nothing produced.
    virtual int Decode(AVPacket *packet, AVFrame *frame, int *got);
    // Once no more packets come: takes the next picture the decoder still holds (*got 1), or
    // none (*got 0) when every one is out. The first call ends the stream for the decoder, which
    // takes no packets until Flush. 0, or -1 on an error.
    virtual int Drain(AVFrame *frame, int *got);
    // Drops every picture held and ends a drain, so that decoding can start again at a key
    // picture (after a seek).
    virtual void Flush();
    // Forgets the codec context and the codec (nothing is freed or closed); 0.
    virtual int Close();
    // Stores the flag byte; nothing reads it.
    virtual void SetFlag(uint8_t flag);
    virtual AVCodecContext *GetContext();
    // The H.265 units collected for a decoder that takes over the stream, and their size.
    virtual uint8_t *GetParameterSets(int *size);

    // True when the collected buffer can seed a decoder that takes the stream over: collecting
    // completed a set (the buffer begins with a VPS and holds the IDR picture that completed it)
    // and it also holds every packet decoded since, up to the one that gave the first picture.
    // While this is false a hand-over must not happen: FFmpeg keeps the stream.
    bool ParameterSetsComplete() const;

protected:
    // Scans an Annex B packet for VPS, SPS, PPS, prefix SEI and IDR_W_RADL units and appends
    // them to the parameter-set buffer. True when an IDR completed a set in this packet.
    bool CollectParameterSets(const AVPacket *packet);
    // Appends bytes to the parameter-set buffer; false when memory runs out.
    bool AppendParameterSets(const uint8_t *bytes, int size);
    void ResetParameterSets();

    AVCodecContext *codecContext_ = nullptr;
    const AVCodec *codec_ = nullptr;
    uint8_t flag_ = 1;
    struct FreeWithStdFree {
        void operator()(uint8_t *bytes) const { std::free(bytes); }
    };
    // Grown with realloc, so freed with free.
    std::unique_ptr<uint8_t, FreeWithStdFree> parameterSets_;
    int32_t parameterSetSize_ = 0;
    uint8_t collecting_ = 1;
    uint32_t nalUnitsSeen_ = 0;

private:
    int DecodeVideo(AVPacket *packet, AVFrame *frame, int *got);
    // Makes the picture FFmpeg decoded into the frame a 4:2:0 one where it can (see Decode).
    void DeliverAs420(AVFrame *frame);
    // Replaces the frame's picture by its 4:2:0 conversion; the frame stays as it is when
    // libswscale cannot convert it or memory runs out.
    void ConvertInto420Buffer(AVFrame *frame);
    // libswscale's context for pictures of this size and layout, made on the first picture
    // and again when they change; null when libswscale cannot make one.
    SwsContext *ConverterFor(int width, int height, AVPixelFormat format);

    int32_t parameterSetCapacity_ = 0;
    // The end of the stream was sent to FFmpeg's decoder.
    bool draining_ = false;
    // After the set completed, whole packets are appended until FFmpeg gives its first picture,
    // so the decoder taking over sees every packet FFmpeg decoded.
    bool appendingUntilPicture_ = false;
    int appendedPackets_ = 0;
    bool handOverReady_ = false;
    // The converted pictures: the buffer that the frames handed out reference, the picture
    // FFmpeg decoded while it is converted, libswscale's context and what it was made for.
    FramePtr converted_;
    FramePtr decoded_;
    struct FreeConverter {
        void operator()(SwsContext *context) const { sws_freeContext(context); }
    };
    std::unique_ptr<SwsContext, FreeConverter> converter_;
    int converterWidth_ = 0;
    int converterHeight_ = 0;
    AVPixelFormat converterFormat_ = AV_PIX_FMT_NONE;
};

}  // namespace BasicCodec
