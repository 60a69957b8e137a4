// Helpers of the decoder tests: fed-source handles, access units cut by FFmpeg's own demuxer,
// FFmpeg's framemd5 files, and a virtual clock for the read time-outs.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include "codec/FfmpegPtr.h"
#include "platform/Clock.h"
#include "qk_codec.h"
#include "tests/support/PictureMd5.h"

namespace fed_stream_test {

inline std::string Fixture(const std::string &name) {
    return std::string(CORE_FIXTURE_DIR) + "/" + name;
}

struct HandleDeleter {
    void operator()(CodecHandle *handle) const { QkReleaseCodec(handle); }
};
using Handle = std::unique_ptr<CodecHandle, HandleDeleter>;

inline CodecOpenParam FedParam(int decoderType, int g726BitRate = 0) {
    CodecOpenParam param{};
    param.decoderType = decoderType;
    param.sourceKind = 0;
    param.g726BitRate = g726BitRate;
    return param;
}

inline Handle OpenFed(int decoderType, int g726BitRate = 0) {
    CodecOpenParam param = FedParam(decoderType, g726BitRate);
    return Handle(QkInitCodec(&param));
}

inline int Feed(CodecHandle *handle, int type, int subtype, const std::vector<uint8_t> &bytes,
                uint32_t timestamp = 0) {
    CodecPacket packet{};
    packet.type = type;
    packet.subtype = subtype;
    packet.timestamp = timestamp;
    packet.data = const_cast<uint8_t *>(bytes.data());
    packet.length = static_cast<int32_t>(bytes.size());
    return BC_QkInputData(handle, &packet);
}

inline std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// The packets of a file as FFmpeg's demuxer cuts them (access units for raw video).
struct Unit {
    std::vector<uint8_t> bytes;
    bool key;
    int stream;
};
inline std::vector<Unit> ReadUnits(const std::string &path, const char *format = nullptr) {
    std::vector<Unit> units;
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.c_str(), format ? av_find_input_format(format) : nullptr,
                            nullptr) < 0)
        return units;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        units.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size),
                         (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->stream_index});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return units;
}

// The hashes of a framemd5 file, in order.
inline std::vector<std::string> ReadFrameMd5(const std::string &path) {
    std::vector<std::string> hashes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        hashes.push_back(line.substr(line.rfind(' ') + 1));
    }
    return hashes;
}

// MD5 of a picture's planes without their row padding, as framemd5 hashes a yuv420p frame.
inline std::string PictureMd5(const CodecFrame &frame, int width, int height) {
    return qktest::Md5Of420(frame.planes, frame.strides, width, height);
}

// FFmpeg's own pictures of a raw stream file, decoded in this process by the decoder of the
// same name as the demuxer, with libavcodec's defaults on one thread, hashed like PictureMd5.
inline std::vector<std::string> DecodedMd5s(const std::string &path, const char *format) {
    std::vector<std::string> hashes;
    BasicCodec::CodecContextPtr decoder(avcodec_alloc_context3(nullptr));
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), avcodec_find_decoder_by_name(format), nullptr) < 0)
        return hashes;
    BasicCodec::PacketPtr packet(av_packet_alloc());
    BasicCodec::FramePtr frame(av_frame_alloc());
    for (const Unit &unit : ReadUnits(path, format)) {
        if (av_new_packet(packet.get(), static_cast<int>(unit.bytes.size())) < 0)
            break;
        std::memcpy(packet->data, unit.bytes.data(), unit.bytes.size());
        if (avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                CodecFrame picture{};
                for (int p = 0; p < 3; ++p) {
                    picture.planes[p] = frame->data[p];
                    picture.strides[p] = frame->linesize[p];
                }
                hashes.push_back(PictureMd5(picture, frame->width, frame->height));
            }
        }
        av_packet_unref(packet.get());
    }
    return hashes;
}

// The expected pictures of a raw stream fixture: the framemd5 file that the ffmpeg tool wrote,
// except for Motion JPEG on 32-bit x86, where FFmpeg's default IDCT is an MMX one that rounds
// differently from the x86-64 tool's; there FFmpeg decodes the file in this process.
inline std::vector<std::string> ExpectedMd5s(const std::string &name,
                                             [[maybe_unused]] const char *format) {
#if defined(__i386__)
    if (std::strcmp(format, "mjpeg") == 0)
        return DecodedMd5s(Fixture(name), format);
#endif
    return ReadFrameMd5(Fixture(name + ".framemd5"));
}

// A clock whose sleeps advance it: time-outs pass at once, counted in steps.
class StepClock : public qk::Clock {
public:
    StepClock() { previous_ = qk::SetClock(this); }
    ~StepClock() override { qk::SetClock(previous_); }
    uint64_t NowMs() override { return now_.load(); }
    void SleepMs(uint32_t ms) override {
        now_ += ms;
        sleeps_ += 1;
    }
    uint64_t Sleeps() const { return sleeps_.load(); }
    void Advance(uint64_t ms) { now_ += ms; }

private:
    std::atomic<uint64_t> now_{1000000};
    std::atomic<uint64_t> sleeps_{0};
    qk::Clock *previous_;
};

}  // namespace fed_stream_test
