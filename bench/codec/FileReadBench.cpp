// Reading files through the decoder interface (DecoderType 1):
//  1. a 1920x1080 H.264 AVI file read and decoded by QkReadFrame, against a plain av_read_frame +
//     libavcodec loop over the same file (goal: at least 0.97), and the same read with two
//     recordings running, whose difference is the cost of recording;
//  2. a one-hour raw record file: the first seek near its end reads forward without decoding,
//     building the frame index; a seek into the indexed part is one look-up and one byte seek.
//
//   file_read_bench [input.avi] [one-minute raw H.264 stream]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench/BenchSupport.h"
#include "codec/CodecHandle.h"
#include "qk_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;

// Reads the file to its end through QkReadFrame; the recordings start with the first picture.
double ReadThroughDecoder(const std::string &path, const std::filesystem::path &scratch,
                          int recordings, int *pictures) {
    const Clock::time_point start = Clock::now();
    CodecHandle *handle = bench::OpenFileDecoder(path, "file_read_bench");
    *pictures = bench::ReadToEnd(handle, [&](int picture) {
        if (picture == 1 && recordings > 0) {
            BC_QkStartRecord(handle, (scratch / "one.avi").c_str(), 0);
            if (recordings > 1)
                QkStartRecordAnother(handle, (scratch / "two.avi").c_str(), 0);
        }
    });
    BC_QkStopRecord(handle);
    QkStopRecordAnother(handle);
    QkReleaseCodec(handle);
    return bench::SecondsSince(start);
}

// The peer: av_read_frame and FFmpeg's decoder on one thread.
double PlainDecodeLoop(const std::string &path, int *pictures) {
    const Clock::time_point start = Clock::now();
    AVFormatContext *format = nullptr;
    avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec *codec = avcodec_find_decoder(format->streams[video]->codecpar->codec_id);
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[video]->codecpar);
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    *pictures = 0;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video && avcodec_send_packet(decoder, packet) == 0)
            while (avcodec_receive_frame(decoder, frame) == 0)
                ++*pictures;
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return bench::SecondsSince(start);
}

// A raw record file of about an hour: the header (25 frames a second, 3600 s), then the minute
// of stream again and again.
std::string MakeHourLongRecordFile(const std::string &minute,
                                   const std::filesystem::path &scratch) {
    std::ifstream in(minute, std::ios::binary);
    const std::vector<char> stream((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    const std::string path = (scratch / "hour.h264").string();
    std::ofstream out(path, std::ios::binary);
    char header[70] = {'Q', 'K'};
    const int32_t rate = 25, duration = 3600;
    std::memcpy(header + 18, &rate, 4);
    std::memcpy(header + 34, &duration, 4);
    out.write(header, sizeof header);
    for (int i = 0; i < 60; ++i)
        out.write(stream.data(), std::streamsize(stream.size()));
    return path;
}

bool NextPicture(CodecHandle *handle) {
    for (int i = 0; i < 100; ++i)
        if (CodecFrame *frame = QkReadFrame(handle, READ_MODE_DEMUXER);
            frame && frame->kind == FRAME_KIND_PICTURE)
            return true;
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string input = argc > 1 ? argv[1] : RECORD_BENCH_INPUT;
    const std::string minute = argc > 2 ? argv[2] : SEEK_BENCH_MINUTE;
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / "qk_file_read_bench";
    std::filesystem::create_directories(scratch);
    av_log_set_level(AV_LOG_QUIET);

    double ours = 1e9, plain = 1e9, recording = 1e9;
    int pictures = 0, plainPictures = 0;
    for (int round = 0; round < kRounds; ++round) {
        ours = std::min(ours, ReadThroughDecoder(input, scratch, 0, &pictures));
        plain = std::min(plain, PlainDecodeLoop(input, &plainPictures));
        recording = std::min(recording, ReadThroughDecoder(input, scratch, 2, &pictures));
    }
    std::printf("reading and decoding %s (%d pictures)\n", input.c_str(), pictures);
    std::printf("  QkReadFrame:                   %8.1f ms, %6.1f pictures/s\n", ours * 1e3,
                pictures / ours);
    std::printf("  av_read_frame + decode:        %8.1f ms, %6.1f pictures/s (%d pictures)\n",
                plain * 1e3, plainPictures / plain, plainPictures);
    std::printf("  ratio (plain time / ours):     %8.3f (goal at least 0.97)\n", plain / ours);
    std::printf("  with two recordings running:   %8.1f ms, %.1f ms (%.1f%%) per recording\n",
                recording * 1e3, (recording - ours) / 2 * 1e3, (recording - ours) / 2 / ours * 100);

    const std::string hour = MakeHourLongRecordFile(minute, scratch);
    CodecHandle *handle = bench::OpenFileDecoder(hour, "file_read_bench");
    std::printf("seeking in %s (%.0f MB, %d s at 25 frames a second)\n", hour.c_str(),
                double(std::filesystem::file_size(hour)) / 1e6, QkGetTotalTime(handle));
    Clock::time_point start = Clock::now();
    QkSetPlayTime(handle, 3590);
    const double forward = bench::SecondsSince(start);
    const int entries =
        avformat_index_get_entries_count(handle->decoder->FormatContext()->streams[0]);
    const bool after = NextPicture(handle);
    std::printf("  to 3590 s, nothing indexed:    %8.1f ms, reading %d packets without decoding "
                "(%.0f packets/s)%s\n",
                forward * 1e3, entries, entries / forward, after ? "" : " NO PICTURE AFTER");
    constexpr int kSeeks = 1000;
    start = Clock::now();
    for (int i = 0; i < kSeeks; ++i)
        handle->decoder->SetPlayTime(60.0 + (i * 37) % 3500);
    const double indexed = bench::SecondsSince(start) / kSeeks;
    std::printf(
        "  into the indexed part:         %8.1f us a seek (one index look-up, one byte seek)%s\n",
        indexed * 1e6, NextPicture(handle) ? "" : " NO PICTURE AFTER");
    QkReleaseCodec(handle);
    std::filesystem::remove_all(scratch);
    return 0;
}
