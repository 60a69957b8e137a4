// The decoder handle behind the exported decoder interface: the decoder built for the
// DecoderType and the decoder's own copy of the open record, which the decoder keeps a pointer
// to for its whole life.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/BaseDecode.h"
#include "qk_codec.h"

struct CodecHandle {
    std::unique_ptr<BasicCodec::CBaseDecode> decoder;  // null when the type builds no decoder
    int32_t decoderType = 0;
    CodecOpenParam param{};
};

namespace BasicCodec {

// The decoder class of a DecoderType, built on the given open record; null for a type that
// builds none.
std::unique_ptr<CBaseDecode> MakeDecoder(int32_t decoderType, CodecOpenParam *param);

}  // namespace BasicCodec
