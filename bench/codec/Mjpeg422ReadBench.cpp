// A 1920x1080 4:2:2 Motion JPEG AVI file read and decoded through the decoder interface
// (DecoderType 1, QkReadFrame), whose pictures come out as 4:2:0 without a copy, against the
// ffmpeg tool decoding the same file on one thread into its null output
// (`ffmpeg -threads 1 -i f.avi -f null -`). Ratio: our pictures a second / the tool's (goal: at
// least 0.97). Each side runs kRounds times, alternating; the best run of each counts.
//
//   mjpeg422_read_bench [input.avi]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "bench/BenchSupport.h"
#include "qk_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

// Opens, reads to the end and releases, counting the 4:2:0 pictures handed out.
double ReadThroughDecoder(const std::string &path, int *pictures) {
    const Clock::time_point start = Clock::now();
    CodecHandle *handle = bench::OpenFileDecoder(path, "mjpeg422_read_bench");
    *pictures = bench::ReadToEnd(handle);
    QkReleaseCodec(handle);
    return bench::SecondsSince(start);
}

double FfmpegTool(const std::string &path) {
    const std::string command = std::string(FFMPEG_TOOL) + " -nostdin -v error -threads 1 -i '" +
                                path + "' -f null - >/dev/null";
    const Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "mjpeg422_read_bench: %s failed\n", command.c_str());
        std::exit(1);
    }
    return bench::SecondsSince(start);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string input = argc > 1 ? argv[1] : MJPEG422_BENCH_INPUT;
    av_log_set_level(AV_LOG_QUIET);
    double ours = 1e9, tool = 1e9;
    int pictures = 0;
    for (int round = 0; round < kRounds; ++round) {
        ours = std::min(ours, ReadThroughDecoder(input, &pictures));
        tool = std::min(tool, FfmpegTool(input));
    }
    std::printf("reading and decoding %s (%d pictures, 4:2:2 Motion JPEG)\n", input.c_str(),
                pictures);
    std::printf("  QkReadFrame (4:2:0 out):        %8.1f ms, %6.1f pictures/s\n", ours * 1e3,
                pictures / ours);
    std::printf("  ffmpeg -threads 1 -f null:      %8.1f ms, %6.1f pictures/s\n", tool * 1e3,
                pictures / tool);
    std::printf("  ratio (ours / ffmpeg speed):    %8.3f (goal at least 0.97)\n", tool / ours);
    return 0;
}
