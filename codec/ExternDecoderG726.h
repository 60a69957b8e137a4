// G.726 sound at 16, 24, 32 or 40 kbit/s; any other packet flags pass 16-bit PCM through.
#pragma once

#include "codec/ExternDecoder.h"

struct G726Handle;

namespace BasicCodec {

class CExternDecoderG726 : public CExternDecoder {
public:
    CExternDecoderG726() = default;
    // Frees the G.726 state and its handle.
    ~CExternDecoderG726() override;

    // Makes the G.726 state (once) for the context's bit rate: 24000, 32000 and 40000 select
    // those rates, anything else (or no context) 16 kbit/s. 0, or -1 without a state.
    int Open(AVCodecContext *context) override;
    // Flags PACKET_SUBTYPE_G726: G.726 codes into the sample buffer (as much as fits); others as
    // the base.
    int Decode(AVPacket *packet, AVFrame *frame, int *got) override;

private:
    struct G726Free {
        void operator()(G726Handle *handle) const;
    };
    std::unique_ptr<G726Handle, G726Free> g726_;  // from G726Create
};

}  // namespace BasicCodec
