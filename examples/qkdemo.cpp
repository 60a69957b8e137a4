// qkdemo: shows what the library does from a host's side. The arguments are read here; each
// demo lives in a file of its own and is chosen by them.
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "DecoderDemo.h"

namespace {

constexpr char kUsage[] =
    "usage: qkdemo [-h | --help] [--] [SOURCE [RECORDING.avi]]\n"
    "\n"
    "Shows what the qkplayer decoder interface gives a host.\n"
    "\n"
    "  (no SOURCE)     makes a 4 s camera-like stream (H.264 640x360 with G.711 A-law sound)\n"
    "                  with the ffmpeg tool, feeds it frame by frame through the decoder and\n"
    "                  counts the pictures and the sound that come out\n"
    "  SOURCE          a media file or an rtsp:// address, read to its end with the play time\n"
    "                  of the total time\n"
    "  RECORDING.avi   also records SOURCE to this AVI file, from its first picture on\n"
    "  -h, --help      prints this text\n"
    "\n"
    "Exit status: 0 when pictures came out (and the recording asked for was written), 1 when\n"
    "not, 2 for arguments it does not take.\n";

struct DemoArguments {
    bool help = false;
    std::string source;
    std::string recording;
    std::string error;  // not empty for arguments the demo does not take
};

DemoArguments ParseArguments(int argc, char **argv) {
    DemoArguments parsed;
    int positional = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (!optionsEnded && argument[0] == '-' && argument[1] != '\0') {
            if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0)
                parsed.help = true;
            else if (std::strcmp(argument, "--") == 0)
                optionsEnded = true;
            else
                parsed.error = std::string("unknown option ") + argument;
            continue;
        }
        if (positional == 0)
            parsed.source = argument;
        else if (positional == 1)
            parsed.recording = argument;
        else
            parsed.error = std::string("one argument too many: ") + argument;
        ++positional;
    }
    if (positional > 0 && parsed.source.empty())
        parsed.error = "SOURCE is empty";
    return parsed;
}

}  // namespace

int main(int argc, char **argv) {
    const DemoArguments arguments = ParseArguments(argc, argv);
    if (arguments.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!arguments.error.empty()) {
        std::fprintf(stderr, "qkdemo: %s (qkdemo --help lists the arguments)\n",
                     arguments.error.c_str());
        return 2;
    }
    // The demo says itself why a source does not open; FFmpeg's own messages would only
    // interleave with its progress line.
    av_log_set_level(AV_LOG_QUIET);
    return RunDecoderDemo(arguments.source, arguments.recording);
}
