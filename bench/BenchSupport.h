// What benches of several folders share: the access units of a raw H.264 stream, libavcodec's
// H.264 decoder as the peer opens it, a file opened through the decoder interface, the seconds
// since a point and the median time of repeated runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "qk_codec.h"

namespace bench {

// Seconds on the steady clock since `since`.
inline double SecondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A file opened through the decoder interface (DecoderType 1); a bench that cannot open its
// input ends with a line naming itself.
inline CodecHandle *OpenFileDecoder(const std::string &path, const char *benchName) {
    CodecOpenParam param{};
    param.decoderType = DECODER_TYPE_FILE;
    param.sourceKind = 2;
    std::snprintf(param.path, sizeof param.path, "%s", path.c_str());
    CodecHandle *handle = QkInitCodec(&param);
    if (!handle || QkOpenDecoder(handle) <= 0) {
        std::fprintf(stderr, "%s: cannot open %s\n", benchName, path.c_str());
        std::exit(1);
    }
    return handle;
}

// Reads through QkReadFrame (demuxer time stamps) to the end of the file; each picture is
// handed to onPicture with its number from 1. The pictures read.
inline int ReadToEnd(CodecHandle *handle, const std::function<void(int picture)> &onPicture = {}) {
    int pictures = 0;
    for (;;) {
        CodecFrame *frame = QkReadFrame(handle, READ_MODE_DEMUXER);
        if (frame && frame->kind == FRAME_KIND_END_OF_FILE)
            return pictures;
        if (!frame || frame->kind != FRAME_KIND_PICTURE)
            continue;
        ++pictures;
        if (onPicture)
            onPicture(pictures);
    }
}

struct AccessUnit {
    std::vector<uint8_t> bytes;
    bool key = false;
};

// The access units of a raw H.264 stream, as FFmpeg's parser cuts them; empty when the file does
// not open.
inline std::vector<AccessUnit> ReadAccessUnits(const std::string &path) {
    std::vector<AccessUnit> units;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), av_find_input_format("h264"), nullptr) < 0)
        return units;
    AVPacket *packet = av_packet_alloc();
    while (packet && av_read_frame(format, packet) >= 0) {
        units.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size),
                         (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return units;
}

// libavcodec's H.264 decoder on one thread, open; the caller frees it (avcodec_free_context).
inline AVCodecContext *OpenPeerH264Decoder() {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    return context;
}

// The median time of `run` in seconds, after `warmUps` untimed runs: at least `minRuns` timed
// runs, then more while `budget` lasts, up to `maxRuns`.
inline double MedianSeconds(const std::function<void()> &run, int warmUps, size_t minRuns,
                            size_t maxRuns, std::chrono::seconds budget) {
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < warmUps; ++i)
        run();
    std::vector<double> times;
    const auto start = Clock::now();
    while (times.size() < minRuns || (times.size() < maxRuns && Clock::now() - start < budget)) {
        const auto t0 = Clock::now();
        run();
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace bench
