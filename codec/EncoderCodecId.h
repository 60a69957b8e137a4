// The codec ids that an audio encoder's Init takes.
#pragma once

#include <cstdint>

namespace BasicCodec {

enum EncoderCodecId : int32_t {
    ENCODER_CODEC_NONE = 0,             // FFmpeg has no encoder for it: Init fails
    ENCODER_CODEC_PCM_COPY = 89990,     // the block's bytes unchanged
    ENCODER_CODEC_G711A = 90000,        // 320 A-law bytes per block
    ENCODER_CODEC_G711U = 90001,        // 320 mu-law bytes per block
    ENCODER_CODEC_PLACEHOLDER = 90002,  // an empty output
    ENCODER_CODEC_AAC = 0x15002,        // FFmpeg's id for AAC
};

}  // namespace BasicCodec
