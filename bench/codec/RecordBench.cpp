// Recording throughput. Reads a 1920x1080 H.264 AVI file packet by packet, without and with two
// recordings running, and sets the cost of one read-and-record pass beside the time that
// `ffmpeg -c copy` spends copying the same file into an AVI file (its own -benchmark figure, which
// leaves out its start-up). Both sides go through the file kPasses times.
//
//   record_bench [input.avi] [scratch directory]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "codec/MediaRecorder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;
constexpr int kPasses = 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Reads the whole file; with recordings, every packet goes to each of them. Seconds taken.
double ReadAndRecord(const std::string &input, const std::filesystem::path &scratch, int recordings,
                     long *packets) {
    const Clock::time_point start = Clock::now();
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, input.c_str(), nullptr, nullptr) < 0) {
        std::fprintf(stderr, "record_bench: cannot open %s\n", input.c_str());
        std::exit(1);
    }
    const AVCodecParameters *par = context->streams[0]->codecpar;
    CMediaRecorder recorders[2];
    for (int i = 0; i < recordings; ++i) {
        const std::string path = (scratch / ("rec" + std::to_string(i) + ".avi")).string();
        if (recorders[i].Open(path.c_str()) != 0 ||
            recorders[i].AddVideoStream(par->codec_id, par->width, par->height, 25,
                                        par->bit_rate) != 0 ||
            recorders[i].Begin() != 0) {
            std::fprintf(stderr, "record_bench: cannot record to %s\n", path.c_str());
            std::exit(1);
        }
    }
    AVPacket *packet = av_packet_alloc();
    *packets = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        av_seek_frame(context, 0, 0, AVSEEK_FLAG_BACKWARD);
        while (av_read_frame(context, packet) >= 0) {
            for (int i = 0; i < recordings; ++i)
                recorders[i].WriteVideo(packet->data, packet->size,
                                        packet->flags & AV_PKT_FLAG_KEY);
            ++*packets;
            av_packet_unref(packet);
        }
    }
    for (int i = 0; i < recordings; ++i)
        recorders[i].Close();
    av_packet_free(&packet);
    avformat_close_input(&context);
    return Seconds(Clock::now() - start);
}

// The real time of ffmpeg's copying loop, from its "bench: ... rtime=" line.
double FfmpegCopy(const std::string &input, const std::filesystem::path &scratch) {
    const std::string command =
        std::string(FFMPEG_TOOL) + " -hide_banner -nostats -benchmark -y -threads 1 " +
        "-stream_loop " + std::to_string(kPasses - 1) + " -i '" + input +
        "' -map 0:v -c copy -f avi '" + (scratch / "peer.avi").string() + "' 2>&1";
    FILE *output = popen(command.c_str(), "r");
    double rtime = -1;
    char line[512];
    while (output != nullptr && std::fgets(line, sizeof line, output) != nullptr) {
        const char *found = std::strstr(line, "rtime=");
        if (found != nullptr)
            rtime = std::atof(found + 6);
    }
    if (output == nullptr || pclose(output) != 0 || rtime <= 0) {
        std::fprintf(stderr, "record_bench: ffmpeg failed\n");
        std::exit(1);
    }
    return rtime;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string input = argc > 1 ? argv[1] : RECORD_BENCH_INPUT;
    const std::filesystem::path scratch =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::temp_directory_path() / "qk_record_bench";
    std::filesystem::create_directories(scratch);
    av_log_set_level(AV_LOG_QUIET);

    long packets = 0;
    double readOnly = 1e9, recordTwo = 1e9, peer = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        readOnly = std::min(readOnly, ReadAndRecord(input, scratch, 0, &packets));
        recordTwo = std::min(recordTwo, ReadAndRecord(input, scratch, 2, &packets));
        peer = std::min(peer, FfmpegCopy(input, scratch));
    }
    const double perRecording = (recordTwo - readOnly) / 2;
    const double ours = readOnly + perRecording;  // one read and one recording
    const double bytes = double(std::filesystem::file_size(input)) * kPasses;
    std::printf("input: %s, %ld packets, %.1f MB, %d passes\n", input.c_str(), packets, bytes / 1e6,
                kPasses);
    std::printf("read only:              %8.1f ms\n", readOnly * 1e3);
    std::printf("read + two recordings:  %8.1f ms (%.1f ms per recording)\n", recordTwo * 1e3,
                perRecording * 1e3);
    std::printf("read + one recording:   %8.1f ms, %.0f MB/s\n", ours * 1e3, bytes / ours / 1e6);
    std::printf("ffmpeg -c copy to AVI:  %8.1f ms, %.0f MB/s\n", peer * 1e3, bytes / peer / 1e6);
    std::printf("ratio (ffmpeg time / ours): %.2f (target at least 0.9)\n", peer / ours);
    std::filesystem::remove_all(scratch);
    return 0;
}
