// Sound packets of any coding, length and order through the two speech decoders, and the G.726
// coder both ways. Input: one byte that picks the decoder and the G.726 rate, then packets, each
// a 4-byte header (coding, length low, length high, repeat) and `length` bytes that the packet
// holds `repeat` times over (so that a short input can make packets past the sample buffer).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec/ExternDecoder.h"
#include "codec/ExternDecoderG726.h"
#include "codecs/speech/G726.h"

namespace {

constexpr int kCodings[] = {PACKET_SUBTYPE_PCM,
                            PACKET_SUBTYPE_G711A,
                            PACKET_SUBTYPE_G711U,
                            PACKET_SUBTYPE_IMA_ADPCM,
                            PACKET_SUBTYPE_G726,
                            0,
                            -1};
constexpr int64_t kBitRates[] = {16000, 24000, 32000, 40000, 0, -1};

void CodeBothWays(int type, const std::vector<uint8_t> &bytes) {
    G726Handle *encoder = G726Create(type);
    G726Handle *decoder = G726Create(type);
    if (encoder && decoder && encoder->state && decoder->state && bytes.size() >= 2) {
        const int samples = static_cast<int>(bytes.size() / 2);
        std::vector<int16_t> pcm(static_cast<size_t>(samples));
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        std::vector<uint8_t> codes(static_cast<size_t>(samples) * 5 / 8 + 1);
        const int written = G726Encode(encoder->state, codes.data(), pcm.data(), samples);
        std::vector<int16_t> decoded(static_cast<size_t>(written) * 8 / 2 + 1);
        G726Decode(decoder->state, decoded.data(), codes.data(), written);
    }
    G726Destroy(encoder);
    G726Destroy(decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t choice = data[0];
    std::unique_ptr<BasicCodec::CExternDecoder> decoder;
    AVCodecContext *context = avcodec_alloc_context3(nullptr);
    if (choice & 1) {
        decoder = std::make_unique<BasicCodec::CExternDecoderG726>();
        context->bit_rate = kBitRates[(choice >> 1) % std::size(kBitRates)];
    } else {
        decoder = std::make_unique<BasicCodec::CExternDecoder>();
    }
    const bool opened = decoder->Open((choice & 0x80) ? nullptr : context) == 0;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::vector<uint8_t> bytes;
    size_t at = 1;
    while (opened && at + 4 <= size) {
        const int coding = kCodings[data[at] % std::size(kCodings)];
        const size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 4);
        const int repeat = 1 + data[at + 3] % 64;
        at += 4;
        bytes.clear();
        for (int r = 0; r < repeat; ++r)
            bytes.insert(bytes.end(), data + at, data + at + length);
        at += length;
        // Owned by the packet, padded as fed blocks are.
        if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0)
            break;
        if (!bytes.empty())
            std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->flags = coding;
        int got = 0;
        decoder->Decode(packet, frame, &got);
        if (got && frame->linesize[0] > 0) {
            // Every byte handed out must be readable.
            volatile uint8_t sink = 0;
            for (int i = 0; i < frame->linesize[0]; i += 97)
                sink = sink + frame->data[0][i];
            sink = sink + frame->data[0][frame->linesize[0] - 1];
        }
        av_packet_unref(packet);
        if (coding == PACKET_SUBTYPE_G726)
            CodeBothWays(4 + (choice >> 4) % 4, bytes);
    }
    // The decoder's frame points into its sample buffer: forget it before the decoder goes.
    av_frame_free(&frame);
    av_packet_free(&packet);
    decoder.reset();
    avcodec_free_context(&context);
    return 0;
}
