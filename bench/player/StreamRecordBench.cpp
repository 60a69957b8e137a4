// Stream record throughput: a 1920x1080 H.264 stream with G.711 A-law sound fed frame by frame
// from memory into a stream record, against `ffmpeg -c:v copy -c:a pcm_s16le` writing the same
// streams into an AVI file (its own -benchmark real time, which leaves out its start-up). The
// ratio is ffmpeg's time over ours: above 1 the stream record is faster.
//
//   stream_record_bench [video.h264 sound.alaw scratch-directory]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "qk_player.h"

namespace {

using Clock = std::chrono::steady_clock;
// Every round times both sides once, and main keeps the smallest time of each, so a round slowed
// by other work on the machine does not decide the result.
constexpr int kRounds = 5;
// At 25 pictures a second one picture also lasts 40 ms, so one sound frame per picture keeps the
// two streams in step.
constexpr size_t kSoundFrameBytes = 320;  // 40 ms of A-law

// Gives the wall time in seconds from opening the record to closing it. Pictures and sound are
// already in memory, so reading the inputs is not part of the figure.
double RecordOnce(const std::vector<bench::AccessUnit> &units, const std::vector<uint8_t> &sound,
                  const std::string &path) {
    const Clock::time_point start = Clock::now();
    StreamFrameInfo open{};
    open.videoCode = STREAM_VIDEO_H264;
    open.audioCode = STREAM_AUDIO_G711A;
    open.frameRate = 25;
    open.width = 1920;
    open.height = 1080;
    open.sampleRate = 8000;
    QK_HANDLE record = nullptr;
    if (QK_OpenStreamRecord(path.c_str(), &open, &record) != 0) {
        std::fprintf(stderr, "stream_record_bench: cannot open %s\n", path.c_str());
        std::exit(1);
    }
    StreamFrameInfo video{};
    video.mediaKind = STREAM_MEDIA_VIDEO;
    video.videoCode = STREAM_VIDEO_H264;
    StreamFrameInfo audio{};
    audio.mediaKind = STREAM_MEDIA_AUDIO;
    audio.audioCode = STREAM_AUDIO_G711A;
    size_t soundOffset = 0;
    // Nothing paces this loop: frames go in as fast as the record takes them. Only whole sound
    // frames are fed, so 1000 bytes of sound give three frames and leave 40 bytes out; after that
    // the remaining pictures go in alone.
    for (const bench::AccessUnit &unit : units) {
        video.frameType = unit.key ? 1 : 0;
        QK_InputRecordData(record, unit.bytes.data(), static_cast<int>(unit.bytes.size()), &video);
        if (soundOffset + kSoundFrameBytes <= sound.size()) {
            QK_InputRecordData(record, sound.data() + soundOffset, kSoundFrameBytes, &audio);
            soundOffset += kSoundFrameBytes;
        }
    }
    // Closing stays inside the timed span, so any work left until the close counts as recording
    // time.
    QK_CloseStreamRecord(record);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ffmpeg's own real time for the same copy, from its -benchmark line.
double FfmpegOnce(const std::string &video, const std::string &sound, const std::string &path) {
    const std::string log = path + ".log";
    // Raw A-law has no header, hence the explicit rate and channel count. The -y lets later rounds
    // overwrite the file without a question, and 2>&1 is needed because ffmpeg prints its
    // -benchmark line to stderr.
    const std::string command =
        std::string(FFMPEG_TOOL) +
        " -nostdin -hide_banner -nostats -benchmark -y -threads 1 -f h264 -r 25 -i '" + video +
        "' -f alaw -ar 8000 -ac 1 -i '" + sound + "' -c:v copy -c:a pcm_s16le -f avi '" + path +
        "' >'" + log + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "stream_record_bench: ffmpeg failed: %s\n", command.c_str());
        std::exit(1);
    }
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch match;
    // The group takes the bare number: "rtime=0.125s" gives "0.125", which std::stod turns into
    // seconds.
    if (!std::regex_search(text, match, std::regex("rtime=([0-9.]+)s"))) {
        std::fprintf(stderr, "stream_record_bench: no -benchmark figure from ffmpeg\n");
        std::exit(1);
    }
    return std::stod(match[1]);
}

}  // namespace

int main(int argc, char **argv) {
    // The three arguments count only together; with fewer, all three built-in paths are used.
    const std::string videoPath = argc > 3 ? argv[1] : STREAM_RECORD_BENCH_VIDEO;
    const std::string soundPath = argc > 3 ? argv[2] : STREAM_RECORD_BENCH_SOUND;
    const std::filesystem::path scratch = argc > 3 ? argv[3] : STREAM_RECORD_BENCH_SCRATCH;
    std::filesystem::create_directories(scratch);
    const std::vector<bench::AccessUnit> units = bench::ReadAccessUnits(videoPath);
    if (units.empty()) {
        std::fprintf(stderr, "stream_record_bench: cannot open %s\n", videoPath.c_str());
        return 1;
    }
    std::ifstream soundFile(soundPath, std::ios::binary);
    const std::vector<uint8_t> sound((std::istreambuf_iterator<char>(soundFile)),
                                     std::istreambuf_iterator<char>());
    // Larger than any real run, so the first round replaces both values.
    double ours = 1e9, peer = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        ours = std::min(ours, RecordOnce(units, sound, (scratch / "record.avi").string()));
        peer = std::min(peer, FfmpegOnce(videoPath, soundPath, (scratch / "ffmpeg.avi").string()));
    }
    std::printf("stream record of %zu 1080p H.264 pictures with A-law sound, best of %d:\n",
                units.size(), kRounds);
    std::printf("  stream record:                    %.4f s\n", ours);
    std::printf("  ffmpeg -c:v copy -c:a pcm_s16le:  %.4f s\n", peer);
    // The target is only printed; a ratio below it does not change the exit status.
    std::printf("  ratio (ffmpeg / stream record):   %.2f (target at least 0.9)\n", peer / ours);
    return 0;
}
