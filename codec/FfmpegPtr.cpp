#include "codec/FfmpegPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

namespace BasicCodec {

void FfmpegFree::operator()(AVBSFContext *filter) const { av_bsf_free(&filter); }
void FfmpegFree::operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
void FfmpegFree::operator()(AVFrame *frame) const { av_frame_free(&frame); }
void FfmpegFree::operator()(AVPacket *packet) const { av_packet_free(&packet); }

}  // namespace BasicCodec
