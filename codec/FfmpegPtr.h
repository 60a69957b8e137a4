// Owning pointers of FFmpeg's bitstream filter, codec context, frame, packet, demuxer and muxer
// contexts and custom I/O context, freed with FFmpeg's own functions.
#pragma once

#include <memory>

struct AVBSFContext;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

namespace BasicCodec {

struct FfmpegFree {
    void operator()(AVBSFContext *filter) const;
    void operator()(AVCodecContext *context) const;
    void operator()(AVFrame *frame) const;
    void operator()(AVPacket *packet) const;
};

// An opened input: closed with avformat_close_input (a custom I/O context stays with its owner).
struct InputContextClose {
    void operator()(AVFormatContext *context) const;
};
// An output context: its file, when open, is closed, then the context is freed. The trailer is
// the owner's to write.
struct OutputContextFree {
    void operator()(AVFormatContext *context) const;
};
// A custom I/O context with the buffer it holds now (FFmpeg may have replaced the one it got).
struct IoContextFree {
    void operator()(AVIOContext *context) const;
};

using BitstreamFilterPtr = std::unique_ptr<AVBSFContext, FfmpegFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, FfmpegFree>;
using FramePtr = std::unique_ptr<AVFrame, FfmpegFree>;
using PacketPtr = std::unique_ptr<AVPacket, FfmpegFree>;
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextClose>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextFree>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFree>;

}  // namespace BasicCodec
