// FFmpeg's own audio coders as oracles for the speech codec tests (mono, 8000 Hz, 16-bit).
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qktest {

// One decoder context kept across packets, so ADPCM state carries over as in a stream.
class FfmpegAudioDecoder {
public:
    explicit FfmpegAudioDecoder(AVCodecID id);
    ~FfmpegAudioDecoder();
    FfmpegAudioDecoder(const FfmpegAudioDecoder &) = delete;
    FfmpegAudioDecoder &operator=(const FfmpegAudioDecoder &) = delete;

    // Decodes one packet and returns its samples.
    std::vector<int16_t> Decode(const std::vector<uint8_t> &packet);

private:
    AVCodecContext *context_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
};

// Encodes samples with FFmpeg's encoder of id, frame by frame, and returns every byte.
std::vector<uint8_t> FfmpegEncodeAudio(AVCodecID id, const std::vector<int16_t> &samples);

}  // namespace qktest
