// BasicCodec::CEncoder: an FFmpeg audio encoder taking one block of 16-bit PCM per call and
// handing the coded bytes back through an AVFrame used as an output holder (data[0] = the
// bytes, linesize[0] = their count; valid until the next encode on the same object).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/EncoderCodecId.h"
#include "codec/FfmpegPtr.h"
#include "qk_codec.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace BasicCodec {

// PCM held by the caller of EncodeBuffered.
struct EncodeCursor {
    const uint8_t *readPosition;  // next byte to take
    const uint8_t *bufferStart;   // start of the caller's buffer
    int remaining;                // bytes left from readPosition
};

class CEncoder {
public:
    CEncoder();
    CEncoder(const CEncoder &) = delete;
    CEncoder &operator=(const CEncoder &) = delete;
    virtual ~CEncoder();

    // Opens the FFmpeg encoder of codecId: 0, or -1 with "could not open codec\n" on standard
    // error. A second Init once a context exists returns 0 and opens nothing; a failed Init
    // leaves no context.
    virtual int Init(int codecId, int sampleRate, int bitsPerSample, int channels, int bitRate);
    // Collects PCM into whole codec frames and encodes each full frame.
    virtual int EncodeBuffered(EncodeCursor *cursor, AVFrame *holder);
    // Encodes one block (padded with silence, or cut, to one codec frame): 0 with output,
    // -1 without (the holder is then left alone).
    virtual int Encode(const CodecPacket *block, AVFrame *holder);
    // Releases the FFmpeg encoder and its frame; 0.
    virtual int Close();

protected:
    static constexpr int kOutputCapacity = 8192;

    // Points the holder at the first length bytes of the output buffer.
    void SetOutput(AVFrame *holder, int length);
    // Opens the encoder, its frame and packet; what a failure leaves is freed by Close.
    int Open(int codecId, int sampleRate, int bitsPerSample, int channels, int bitRate);
    // Encodes the frame's sample buffer; the result as Encode gives it.
    int EncodeFrame(AVFrame *holder);

    struct BufferDeleter {
        void operator()(uint8_t *buffer) const;
    };

    int codecId_ = ENCODER_CODEC_NONE;
    CodecContextPtr context_;
    const AVCodec *codec_ = nullptr;
    FramePtr frame_;
    std::unique_ptr<uint8_t, BufferDeleter> frameSamples_;  // the frame's sample buffer
    int frameBytes_ = 0;                                    // its size in bytes
    PacketPtr packet_;
    int bytesPerSampleFrame_ = 2;
    std::vector<uint8_t> outputBuffer_;  // every output is copied here; its size is the capacity
    int fillLevel_ = 0;                  // PCM bytes collected by EncodeBuffered
};

}  // namespace BasicCodec
