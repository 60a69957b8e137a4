// H.265 packets of any content through the stream decoders as the decoder base drives them:
// FFmpeg's decoder with parameter-set collecting, the hand-over to the HEVC library decoder
// seeded with what was collected, and the library decoder on its own (a raw H.265 file).
// Input: one mode byte, then either an Annex B stream that FFmpeg's HEVC parser cuts into
// packets (so that fixture streams are good seeds) or packets with a 2-byte length each.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "codec/Decoder.h"
#include "codec/ExternDecoderH265.h"
#include "codec/FfmpegPtr.h"

namespace {

// Cuts the input into packets.
std::vector<std::vector<uint8_t>> CutPackets(const uint8_t *data, size_t size, bool parse) {
    std::vector<std::vector<uint8_t>> packets;
    if (!parse) {
        for (size_t at = 0; at + 2 <= size;) {
            const size_t length = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
            packets.emplace_back(data + at + 2, data + at + 2 + length);
            at += 2 + length;
        }
        return packets;
    }
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_HEVC);
    AVCodecContext *context = avcodec_alloc_context3(nullptr);
    std::vector<uint8_t> padded(data, data + size);
    padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
    const uint8_t *at = padded.data();
    int left = static_cast<int>(size);
    for (bool flushing = false;;) {
        uint8_t *out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser, context, &out, &outSize, at, left, 0, 0, 0);
        at += used;
        left -= used;
        if (outSize > 0)
            packets.emplace_back(out, out + outSize);
        if (flushing)
            break;
        if (left <= 0 && used == 0)
            flushing = true;
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
    return packets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const auto packets = CutPackets(data + 1, size - 1, (mode & 1) != 0);

    BasicCodec::CodecContextPtr context(avcodec_alloc_context3(nullptr));
    context->codec_id = AV_CODEC_ID_HEVC;
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    std::unique_ptr<BasicCodec::CDecoder> decoder;
    bool handOverPending = false;
    if (mode & 2) {
        // A raw H.265 file: the library decoder from the first packet, of a small known size.
        context->width = 64 + (mode >> 4) * 32;
        context->height = 64 + (mode >> 4) * 16;
        auto library = std::make_unique<BasicCodec::CExternDecoderH265>();
        if (library->Open(context.get()) != 0)
            return 0;
        library->SetWaitingForVps((mode & 4) != 0);
        decoder = std::move(library);
    } else {
        decoder = std::make_unique<BasicCodec::CDecoder>();
        if (decoder->Open(context.get()) != 1)
            return 0;
        handOverPending = true;
    }

    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    for (const auto &bytes : packets) {
        if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0)
            break;
        if (!bytes.empty())
            std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->flags = (mode & 8) ? AV_PKT_FLAG_KEY : 0;
        int got = 0;
        decoder->Decode(packet, frame, &got);
        av_packet_unref(packet);
        if (got && handOverPending) {
            handOverPending = false;
            if (decoder->ParameterSetsComplete()) {
                // A buffer that may seed the library begins with a VPS.
                int collected = 0;
                const uint8_t *begin = decoder->GetParameterSets(&collected);
                const int header = collected > 3 && begin[2] == 1 ? 3 : 4;
                if (collected <= header || ((begin[header] >> 1) & 0x3F) != 32)
                    __builtin_trap();
                auto library = std::make_unique<BasicCodec::CExternDecoderH265>();
                if (library->Open(context.get()) == 0) {
                    int setsSize = 0;
                    uint8_t *sets = decoder->GetParameterSets(&setsSize);
                    AVPacket *seed = av_packet_alloc();
                    seed->data = sets;
                    seed->size = setsSize;
                    int seedGot = 0;
                    library->Decode(seed, frame, &seedGot);
                    av_packet_free(&seed);
                    decoder->Close();
                    decoder = std::move(library);
                }
            }
        }
        if (got) {
            // The picture's planes must be readable where the frame says.
            volatile uint8_t sink = 0;
            const int rows[3] = {frame->height, (frame->height + 1) / 2, (frame->height + 1) / 2};
            const int columns[3] = {frame->width, (frame->width + 1) / 2, (frame->width + 1) / 2};
            for (int p = 0; p < 3 && frame->data[p]; ++p)
                if (rows[p] > 0 && columns[p] > 0)
                    sink = sink +
                           frame->data[p][static_cast<size_t>(rows[p] - 1) * frame->linesize[p] +
                                          columns[p] - 1];
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    decoder->Close();
    decoder.reset();
    return 0;
}
