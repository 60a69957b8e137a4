/*
 * Turns fixture files into packets, runs them through the stream decoders and reduces each
 * delivered picture to an MD5 that can be compared with FFmpeg's list. DecodeFixture goes from
 * ReadAccessUnits to DecodePackets, which builds the context, decodes, may change decoders once
 * and finally drains. Files that can't be read or set up raise std::runtime_error, while
 * mismatches are reported as GoogleTest expectations. Cat and MakePacket build packets from bytes
 * written in a test.
 */
#include "StreamDecoderFixtures.h"

#include <gtest/gtest.h>

#include "codec/Decoder.h"
#include "codec/ExternDecoderH265.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace stream_decoder_test {

namespace {
// FFmpeg's messages about damaged test input would only clutter the test output.
const bool g_quietFfmpeg = [] {
    // Runs while the program's static objects are set up, as the initializer of a constant that
    // nothing needs to read.
    av_log_set_level(AV_LOG_QUIET);
    return true;
}();
}  // namespace

std::string FixturePath(const std::string &name) {
    return std::string(STREAM_DECODER_FIXTURE_DIR) + "/" + name;
}

DemuxedStream::DemuxedStream(DemuxedStream &&other) noexcept
    : packets(std::move(other.packets)), parameters(other.parameters) {
    // The pointer has moved to the new object; left in place, it would be freed by both
    // destructors.
    other.parameters = nullptr;
}

DemuxedStream::~DemuxedStream() { avcodec_parameters_free(&parameters); }

DemuxedStream ReadAccessUnits(const std::string &name) {
    AVFormatContext *format = nullptr;
    const std::string path = FixturePath(name);
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    DemuxedStream stream;
    stream.parameters = avcodec_parameters_alloc();
    // Probing may read packets ahead, but libavformat keeps them and av_read_frame still delivers
    // them from the start.
    if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams < 1 ||
        avcodec_parameters_copy(stream.parameters, format->streams[0]->codecpar) < 0) {
        // The format context is a raw pointer and must be closed by hand before the throw; stream
        // frees its parameters itself.
        avformat_close_input(&format);
        throw std::runtime_error("no stream in " + path);
    }
    for (;;) {
        // A new packet for each read, since the vector keeps it. The one left over when reading
        // fails is freed by its PacketPtr.
        PacketPtr packet(av_packet_alloc());
        if (av_read_frame(format, packet.get()) < 0)
            break;
        stream.packets.push_back(std::move(packet));
    }
    avformat_close_input(&format);
    return stream;
}

ContextPtr MakeContext(const AVCodecParameters *parameters) {
    ContextPtr context(avcodec_alloc_context3(nullptr));
    if (avcodec_parameters_to_context(context.get(), parameters) < 0)
        throw std::runtime_error("avcodec_parameters_to_context");
    // On 32-bit x86 FFmpeg's default IDCT is an MMX one that rounds differently from the simple
    // IDCT of the x86-64 ffmpeg tool that made the framemd5 files (the decoder base keeps the
    // faster default); the simple IDCT is bit-exact on both, so MJPEG pictures compare.
    context->idct_algo = FF_IDCT_SIMPLE;
    return context;
}

// For streams without a demuxer: only the codec and the size are filled in, and other fields keep
// FFmpeg's defaults.
ContextPtr MakeContext(AVCodecID codec, int width, int height) {
    ContextPtr context(avcodec_alloc_context3(nullptr));
    context->codec_id = codec;
    context->codec_type = avcodec_get_type(codec);
    context->width = width;
    context->height = height;
    return context;
}

std::vector<std::string> ReadFrameMd5(const std::string &name) {
    std::ifstream in(FixturePath(name + ".md5"));
    if (!in)
        throw std::runtime_error("no framemd5 for " + name);
    std::vector<std::string> md5s;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last column, after a comma and a space: "0, 0, 0, 1, 38016, ab12" gives
        // "ab12". Lines starting with '#' are framemd5's header.
        md5s.push_back(line.substr(line.rfind(',') + 2));
    }
    return md5s;
}

std::string PictureMd5(const AVFrame *frame) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    // Alignment 1 packs the rows without padding, so the decoder's linesize doesn't affect the
    // hash. A 176x144 YUV 4:2:0 picture takes 176 * 144 * 3 / 2 = 38016 bytes.
    const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
    if (size <= 0)
        return "invalid";
    std::vector<uint8_t> packed(static_cast<size_t>(size));
    av_image_copy_to_buffer(packed.data(), size, frame->data, frame->linesize, format, frame->width,
                            frame->height, 1);
    uint8_t digest[16];
    av_md5_sum(digest, packed.data(), size);
    char text[33];
    // Each step writes two digits and a terminator that the next step overwrites; the last one
    // lands in text[32].
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

DecodeResult DecodeFixture(const std::string &name) {
    DemuxedStream stream = ReadAccessUnits(name);
    return DecodePackets(stream);
}

DecodeResult DecodePackets(DemuxedStream &stream) {
    ContextPtr context = MakeContext(stream.parameters);
    std::unique_ptr<BasicCodec::CDecoder> decoder = std::make_unique<BasicCodec::CDecoder>();
    DecodeResult result;
    // A failed Open is only recorded; the packets are still offered to the decoder, and the caller
    // judges openResult.
    result.openResult = decoder->Open(context.get());
    bool handOverPending = context->codec_id == AV_CODEC_ID_HEVC;
    FramePtr frame(av_frame_alloc());
    for (PacketPtr &packet : stream.packets) {
        int got = 0;
        decoder->Decode(packet.get(), frame.get(), &got);
        if (!got)
            continue;
        if (handOverPending) {
            // Cleared before the attempt, so the change is tried only once, at the first picture.
            // If it fails, FFmpeg's decoder carries on with the rest.
            handOverPending = false;
            auto library = std::make_unique<BasicCodec::CExternDecoderH265>();
            if (decoder->ParameterSetsComplete() && library->Open(context.get()) == 0) {
                int size = 0;
                uint8_t *sets = decoder->GetParameterSets(&size);
                PacketPtr seed(av_packet_alloc());
                // The packet only points at the bytes. It has no buffer reference, so freeing it
                // doesn't free them.
                seed->data = sets;
                seed->size = size;
                int seedGot = 0;
                // The new decoder gets the parameter sets before the old one, which supplied them,
                // is closed. Later packets then go to the new decoder.
                library->Decode(seed.get(), frame.get(), &seedGot);
                decoder->Close();
                decoder = std::move(library);
                result.handedOver = true;
            }
        }
        result.md5s.push_back(PictureMd5(frame.get()));
    }
    DrainInto(*decoder, frame.get(), result.md5s);
    decoder->Close();
    return result;
}

void ExpectPicturesMatch(const std::vector<std::string> &got,
                         const std::vector<std::string> &expected) {
    // EXPECT rather than ASSERT, so that a wrong count still lets the common part be compared and
    // shows where the pictures start to differ.
    EXPECT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "picture " << i;
}

void DrainInto(BasicCodec::CDecoder &decoder, AVFrame *frame, std::vector<std::string> &md5s) {
    // got starts at 1 only to enter the loop, which ends at the first call that delivers no
    // picture.
    for (int got = 1; got;) {
        EXPECT_EQ(decoder.Drain(frame, &got), 0);
        if (got)
            md5s.push_back(PictureMd5(frame));
    }
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

PacketPtr MakePacket(const std::vector<uint8_t> &bytes, int flags) {
    PacketPtr packet(av_packet_alloc());
    if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0)
        throw std::runtime_error("av_new_packet");
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!bytes.empty())
        std::memcpy(packet->data, bytes.data(), bytes.size());
    // Set after av_new_packet, which resets the packet's fields.
    packet->flags = flags;
    return packet;
}

}  // namespace stream_decoder_test
