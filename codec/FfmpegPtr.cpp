/*
 * Releases each FFmpeg object with its matching function; those that take a pointer's address null
 * only the local parameter here.
 */
#include "codec/FfmpegPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace BasicCodec {

void FfmpegFree::operator()(AVBSFContext *filter) const { av_bsf_free(&filter); }
void FfmpegFree::operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
void FfmpegFree::operator()(AVFrame *frame) const { av_frame_free(&frame); }
void FfmpegFree::operator()(AVPacket *packet) const { av_packet_free(&packet); }

void InputContextClose::operator()(AVFormatContext *context) const {
    avformat_close_input(&context);
}

void OutputContextFree::operator()(AVFormatContext *context) const {
    // avformat_free_context does not close pb, so the file must be closed first.
    if (context->pb != nullptr)
        avio_closep(&context->pb);
    avformat_free_context(context);
}

void IoContextFree::operator()(AVIOContext *context) const {
    // avio_context_free leaves the buffer alone, so it is freed while the context still points to
    // it.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

}  // namespace BasicCodec
