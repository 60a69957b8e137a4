// Owning pointers of FFmpeg's bitstream filter, codec context, frame and packet, freed with
// FFmpeg's own functions.
#pragma once

#include <memory>

struct AVBSFContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace BasicCodec {

struct FfmpegFree {
    void operator()(AVBSFContext *filter) const;
    void operator()(AVCodecContext *context) const;
    void operator()(AVFrame *frame) const;
    void operator()(AVPacket *packet) const;
};

using BitstreamFilterPtr = std::unique_ptr<AVBSFContext, FfmpegFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, FfmpegFree>;
using FramePtr = std::unique_ptr<AVFrame, FfmpegFree>;
using PacketPtr = std::unique_ptr<AVPacket, FfmpegFree>;

}  // namespace BasicCodec
