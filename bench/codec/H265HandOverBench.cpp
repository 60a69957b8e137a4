// Decoding speed of 1920x1080 H.265 with wavefronts: the HEVC library as the stream decoder uses
// it after the hand-over (worker threads allowed), against FFmpeg's decoder on one thread, both
// over the same access units. Prints pictures per second and the speed-up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "codec/ExternDecoderH265.h"
#include "codec/FfmpegPtr.h"

namespace {

using BasicCodec::PacketPtr;

std::vector<PacketPtr> ReadAccessUnits(const char *path) {
    std::vector<PacketPtr> packets;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0)
        return packets;
    for (;;) {
        PacketPtr packet(av_packet_alloc());
        if (av_read_frame(format, packet.get()) < 0)
            break;
        packets.push_back(std::move(packet));
    }
    avformat_close_input(&format);
    return packets;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// FFmpeg's HEVC decoder on the calling thread, drained at the end. Returns seconds; counts
// pictures.
double DecodeWithFfmpeg(const std::vector<PacketPtr> &packets, int *pictures) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVFrame *frame = av_frame_alloc();
    *pictures = 0;
    const auto start = std::chrono::steady_clock::now();
    auto receive = [&] {
        while (avcodec_receive_frame(context, frame) == 0)
            ++*pictures;
    };
    for (const PacketPtr &packet : packets) {
        avcodec_send_packet(context, packet.get());
        receive();
    }
    avcodec_send_packet(context, nullptr);
    receive();
    const double seconds = Seconds(start);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return seconds;
}

// The library decoder as the stream uses it once it has taken over (1920x1080: worker threads),
// drained at the end.
double DecodeWithLibrary(const std::vector<PacketPtr> &packets, int *pictures) {
    AVCodecContext *context = avcodec_alloc_context3(nullptr);
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    context->codec_id = AV_CODEC_ID_HEVC;
    context->width = 1920;
    context->height = 1080;
    AVFrame *frame = av_frame_alloc();
    *pictures = 0;
    double seconds = 0;
    {
        BasicCodec::CExternDecoderH265 decoder;
        if (decoder.Open(context) == 0) {
            decoder.SetWaitingForVps(false);
            const auto start = std::chrono::steady_clock::now();
            int got = 0;
            for (const PacketPtr &packet : packets) {
                decoder.Decode(packet.get(), frame, &got);
                *pictures += got;
            }
            // The pictures the library still holds at the end, as the FFmpeg run drains them.
            do {
                decoder.Drain(frame, &got);
                *pictures += got;
            } while (got);
            seconds = Seconds(start);
        }
    }
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return seconds;
}

}  // namespace

int main() {
    av_log_set_level(AV_LOG_QUIET);
    const std::vector<PacketPtr> packets = ReadAccessUnits(H265_BENCH_STREAM);
    if (packets.empty()) {
        std::fprintf(stderr, "no stream at %s\n", H265_BENCH_STREAM);
        return 1;
    }
    constexpr int kRuns = 5;
    double ffmpegBest = 1e9, libraryBest = 1e9;
    int ffmpegPictures = 0, libraryPictures = 0;
    for (int run = 0; run < kRuns; ++run) {
        ffmpegBest = std::min(ffmpegBest, DecodeWithFfmpeg(packets, &ffmpegPictures));
        libraryBest = std::min(libraryBest, DecodeWithLibrary(packets, &libraryPictures));
    }
    if (libraryBest <= 0) {
        std::fprintf(stderr, "the HEVC library decoder did not open\n");
        return 1;
    }
    const double ffmpegRate = ffmpegPictures / ffmpegBest;
    const double libraryRate = libraryPictures / libraryBest;
    std::printf("H.265 1920x1080 with wavefronts, %zu access units, %u cores, best of %d runs\n",
                packets.size(), std::thread::hardware_concurrency(), kRuns);
    std::printf("  FFmpeg, one thread:              %4d pictures, %7.1f pictures/s\n",
                ffmpegPictures, ffmpegRate);
    std::printf("  HEVC library, worker threads:    %4d pictures, %7.1f pictures/s\n",
                libraryPictures, libraryRate);
    std::printf("  speed-up: %.2f (goal: at least 2.5 on 8 cores)\n", libraryRate / ffmpegRate);
    return 0;
}
