/*
 * Adds G.726 to the base decoder, reusing its sample buffer, PCM copy and frame delivery. Open
 * picks the rate once, and the coder state then carries over from packet to packet. PCM packets
 * need no Open.
 */
#include "codec/ExternDecoderG726.h"

#include <algorithm>

#include "codecs/speech/G726.h"

namespace BasicCodec {

namespace {

int G726TypeForBitRate(int64_t bitRate) {
    switch (bitRate) {
    case 24000: return 5;
    case 32000: return 6;
    case 40000: return 7;
    default: return 4;  // 16 kbit/s
    }
}

}  // namespace

void CExternDecoderG726::G726Free::operator()(G726Handle *handle) const { G726Destroy(handle); }

CExternDecoderG726::~CExternDecoderG726() = default;

int CExternDecoderG726::Open(AVCodecContext *context) {
    if (g726_)
        return 0;
    // A missing context counts as bit rate 0 and so selects type 4.
    g726_.reset(G726Create(G726TypeForBitRate(context ? context->bit_rate : 0)));
    return g726_ && g726_->state ? 0 : -1;
}

int CExternDecoderG726::Decode(AVPacket *packet, AVFrame *frame, int *got) {
    *got = 0;
    if (!packet || !frame || !sampleBuffer_)
        return -1;
    if (packet->flags != PACKET_SUBTYPE_G726) {
        DeliverSamples(frame, CopyPcm(packet), got);
        return 0;
    }
    int bytes = 0;
    G726State *state = g726_ ? g726_->state : nullptr;
    if (state && packet->data && packet->size > 0) {
        // Only the codes that decode into the sample buffer are decoded: 40960 samples of
        // 2 to 5 bits make 5120 bytes per bit of code.
        const int maxCodeBytes = (kSampleBufferBytes / 2 / 8) * state->bitsPerCode;
        // With 4-bit codes the limit is 5120 * 4 = 20480 bytes, which decode to 40960 samples and
        // exactly fill the 81920-byte buffer.
        bytes = 2 * G726Decode(state, reinterpret_cast<int16_t *>(sampleBuffer_.get()),
                               packet->data, std::min(packet->size, maxCodeBytes));
    }
    DeliverSamples(frame, bytes, got);
    return 0;
}

}  // namespace BasicCodec
