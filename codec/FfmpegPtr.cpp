#include "codec/FfmpegPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace BasicCodec {

void FfmpegFree::operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
void FfmpegFree::operator()(AVFrame *frame) const { av_frame_free(&frame); }
void FfmpegFree::operator()(AVPacket *packet) const { av_packet_free(&packet); }

}  // namespace BasicCodec
