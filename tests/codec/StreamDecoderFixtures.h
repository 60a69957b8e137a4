// Helpers of the stream decoder tests: fixture files cut into access units by FFmpeg's own
// demuxer, FFmpeg's framemd5 of those files, and the MD5 of a decoded picture in the same form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "codec/Decoder.h"
#include "codec/FfmpegPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace stream_decoder_test {

using BasicCodec::FramePtr;
using BasicCodec::PacketPtr;
using ContextPtr = BasicCodec::CodecContextPtr;

std::string FixturePath(const std::string &name);

// A raw stream file as FFmpeg's demuxer cuts it, with the stream's codec parameters.
struct DemuxedStream {
    std::vector<PacketPtr> packets;
    AVCodecParameters *parameters = nullptr;
    DemuxedStream() = default;
    DemuxedStream(DemuxedStream &&other) noexcept;
    DemuxedStream &operator=(DemuxedStream &&) = delete;
    ~DemuxedStream();
};
DemuxedStream ReadAccessUnits(const std::string &name);

// The codec context a decoder base makes for a stream: allocated and filled from the stream's
// parameters, not opened. It asks for FFmpeg's simple IDCT, which decodes Motion JPEG alike on
// x86-64 and 32-bit x86.
ContextPtr MakeContext(const AVCodecParameters *parameters);
ContextPtr MakeContext(AVCodecID codec, int width = 0, int height = 0);

// The MD5 column of ffmpeg's framemd5 output for a fixture.
std::vector<std::string> ReadFrameMd5(const std::string &name);
// The MD5 of a decoded picture, packed as framemd5 packs it.
std::string PictureMd5(const AVFrame *frame);

// Decodes every access unit of a fixture with a stream decoder on a context made from the
// stream's parameters, the way the decoder base does: an H.265 stream starts with FFmpeg's
// decoder and, right after its first picture, is handed over to the HEVC library decoder when
// the collected parameter sets allow it and that decoder opens.
struct DecodeResult {
    std::vector<std::string> md5s;  // of every picture delivered, in order
    bool handedOver = false;
    int openResult = 0;
};
DecodeResult DecodeFixture(const std::string &name);
DecodeResult DecodePackets(DemuxedStream &stream);

// Every picture delivered is FFmpeg's own picture of the same place in the stream, and none is
// missing.
void ExpectPicturesMatch(const std::vector<std::string> &got,
                         const std::vector<std::string> &expected);
// Takes the pictures a decoder still holds at the end of its stream, hashed, into md5s.
void DrainInto(BasicCodec::CDecoder &decoder, AVFrame *frame, std::vector<std::string> &md5s);

using Bytes = std::vector<uint8_t>;
Bytes Cat(std::initializer_list<Bytes> parts);

// A packet holding a copy of the bytes (refcounted, padded).
PacketPtr MakePacket(const std::vector<uint8_t> &bytes, int flags = 0);

}  // namespace stream_decoder_test
