/*
 * Drives the decoder interface in two ways and reports how many pictures and PCM bytes came out.
 * Without a source, an ffmpeg-made stream is held in memory, cut into access units and pushed
 * packet by packet, and after each frame's packets the ready frames are pulled until a read gives
 * none. With a source, the library does the reading and a loop takes frames until an end, a reset
 * or a long silence. In that loop SourceRecording follows the recording through the status bits
 * that come with the frames, and its verdict goes into the exit code.
 */
#include "DecoderDemo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "DemoSupport.h"
#include "OpenFailureReason.h"
#include <qkplayer/qk_codec.h>

namespace {

constexpr int kFrameRate = 25;
constexpr int kSeconds = 4;
// 8000 / 25 = 320 bytes, which is 40 ms of sound and so the length of one picture. The division
// leaves no remainder, so sound cut in these steps stays level with the pictures.
constexpr size_t kSoundBytesPerFrame = 8000 / kFrameRate;  // one byte per sample at 8000 Hz

// One access unit of an H.264 byte stream written with access unit delimiters.
struct AccessUnit {
    // Start codes included, beginning with the one in front of the unit's delimiter.
    std::vector<uint8_t> bytes;
    // The unit holds a NAL unit of type 5, a slice of an IDR picture, where decoding can start
    // afresh.
    bool key = false;
};

// Walks the stream from start code to start code (00 00 01) and cuts in front of each access unit
// delimiter, NAL type 9. A stream without delimiters comes back as one single unit, an empty one
// as no units.
std::vector<AccessUnit> SplitAccessUnits(const std::vector<uint8_t> &stream) {
    std::vector<AccessUnit> units;
    size_t unitStart = 0;
    bool key = false;
    // Written as i + 3 < size, not i < size - 3, which would wrap round for a stream shorter than
    // three bytes. It also guarantees that the type byte behind the start code can be read.
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1)
            continue;
        const int type = stream[i + 3] & 0x1F;
        // A start code may have a fourth, leading zero, which belongs to the unit it opens. With
        // 00 00 00 01 09 at offset 100 the match is at i = 101, and the cut goes to 100.
        const size_t codeStart = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
        // The delimiter at the very start of the stream has codeStart equal to unitStart, so it
        // does not produce an empty unit.
        if (type == 9 && codeStart > unitStart) {  // a delimiter begins the next unit
            units.push_back({std::vector<uint8_t>(stream.begin() + static_cast<long>(unitStart),
                                                  stream.begin() + static_cast<long>(codeStart)),
                             key});
            unitStart = codeStart;
            key = false;
        }
        // Runs after the cut, so the type counts for the unit that the NAL unit belongs to. One
        // slice of type 5 marks the whole unit.
        key = key || type == 5;
        // Together with the loop's own step this moves past the three start code bytes.
        i += 2;
    }
    // No delimiter follows the last unit, so it is added here.
    if (unitStart < stream.size())
        units.push_back(
            {std::vector<uint8_t>(stream.begin() + static_cast<long>(unitStart), stream.end()),
             key});
    return units;
}

// Hands one packet to the decoder and passes its result on; RunFedStream counts a packet as fed
// when that is 1. The packet points into `bytes` without copying, so the vector has to stay
// unchanged during the call.
int Feed(CodecHandle *handle, int type, int subtype, uint32_t timestamp,
         std::vector<uint8_t> &bytes) {
    CodecPacket packet{};
    packet.type = type;
    packet.subtype = subtype;
    packet.timestamp = timestamp;
    packet.data = bytes.data();
    packet.length = static_cast<int32_t>(bytes.size());
    return BC_QkInputData(handle, &packet);
}

// Applies to each address of a host in turn: a name with two addresses that both stay silent takes
// up to 6 s to be reported.
constexpr std::chrono::seconds kConnectTimeout{3};

// One recording of a read source, and whether it can be reported as written: only when its
// start succeeded, it wrote its first packet, no write failed, its stop succeeded and the file
// is there with bytes in it.
class SourceRecording {
public:
    explicit SourceRecording(std::string path) : path_(std::move(path)) {}

    bool Asked() const { return !path_.empty(); }
    // True after a failed start as well, so that ReadSource tries once and not again with every
    // picture.
    bool StartTried() const { return attempted_; }

    // A recording needs the picture size: it starts with the first picture.
    void Start(CodecHandle *handle) {
        attempted_ = true;
        opened_ = BC_QkStartRecord(handle, path_.c_str(), 0) == 0;
        if (!opened_)
            std::fprintf(stderr, "qkdemo: cannot record to %s\n", path_.c_str());
    }

    // The recording's bits of a frame's recordStatus.
    void Note(uint32_t recordStatus) {
        if (!opened_)
            return;
        // Both findings stick: a status bit seen in one frame still counts when later frames come
        // without it.
        wrote_ = wrote_ || (recordStatus & RECORD_STATUS_FIRST_WRITE_1) != 0;
        // A full disk is reported the first time only. The message begins with a line break
        // because the progress line on a terminal is left unfinished.
        if ((recordStatus & RECORD_STATUS_DISK_FULL_1) != 0 && !writeFailed_) {
            writeFailed_ = true;
            std::fprintf(stderr, "\nqkdemo: writing %s failed (disk full)\n", path_.c_str());
        }
    }

    // Stops the recording and says what became of it.
    void Finish(CodecHandle *handle) {
        // Without a successful start there is nothing to stop. succeeded_ stays false, so Failed()
        // still reports a recording that was asked for.
        if (!opened_)
            return;
        const bool stopped = BC_QkStopRecord(handle) == 0;
        struct stat written {};
        // Looked at after the stop, so that what the stop itself writes counts too.
        const bool fileThere = stat(path_.c_str(), &written) == 0 && written.st_size > 0;
        succeeded_ = stopped && wrote_ && !writeFailed_ && fileThere;
        if (succeeded_)
            std::printf("qkdemo: recorded to %s\n", path_.c_str());
        else if (!writeFailed_)
            std::fprintf(stderr, "qkdemo: recording to %s failed: %s\n", path_.c_str(),
                         !stopped     ? "it did not stop cleanly"
                         : !fileThere ? "no file was written"
                                      : "nothing was written");
    }

    // A recording asked for that did not come about makes the demo fail.
    bool Failed() const { return Asked() && !succeeded_; }

private:
    std::string path_;
    bool attempted_ = false;
    bool opened_ = false;
    bool wrote_ = false;
    bool writeFailed_ = false;
    bool succeeded_ = false;
};

// Reads a file or an RTSP address through DecoderType 1 to its end; records it when asked.
int ReadSource(const std::string &source, const std::string &recordingPath) {
    CodecOpenParam param{};
    param.decoderType = DECODER_TYPE_FILE;
    param.sourceKind = 2;
    // The array has to hold the terminating zero too, so a name of exactly its size is already too
    // long. Refusing it here keeps snprintf from cutting it short and opening some other path.
    if (source.size() >= sizeof param.path) {
        std::fprintf(stderr, "qkdemo: %s does not open: the name is longer than %zu bytes\n",
                     source.c_str(), sizeof param.path - 1);
        return 1;
    }
    std::snprintf(param.path, sizeof param.path, "%s", source.c_str());
    CodecHandle *handle = QkInitCodec(&param);
    // The result is the number of stream decoders opened. A missing handle becomes -1, so both
    // kinds of failure, and an open that found no stream, take the same way out.
    const int opened = handle ? QkOpenDecoder(handle) : -1;
    if (opened <= 0) {
        QkReleaseCodec(handle);
        std::fprintf(stderr, "qkdemo: %s does not open: %s\n", source.c_str(),
                     OpenFailureReason(source, kConnectTimeout).c_str());
        return 1;
    }
    std::printf("%s: %d stream decoder(s), %d s long\n", source.c_str(), opened,
                QkGetTotalTime(handle));
    const bool tty = isatty(STDOUT_FILENO) != 0;
    SourceRecording recording(recordingPath);
    // shownSecond starts at -1 so that second 0 counts as a change and gets its line.
    int pictures = 0, width = 0, height = 0, shownSecond = -1;
    long pcmBytes = 0;
    const char *end = "end of file";
    for (;;) {
        const auto before = std::chrono::steady_clock::now();
        CodecFrame *frame = QkReadFrame(handle, READ_MODE_DEMUXER);
        if (!frame) {
            // A packet that gave no frame comes back at once; a read that waited out the
            // time-out means the source went quiet.
            if (std::chrono::steady_clock::now() - before > std::chrono::seconds(3)) {
                end = "no data (time-out)";
                break;
            }
            continue;
        }
        // Comes before the checks that leave the loop, so the status bits of the last frame are
        // not lost.
        recording.Note(frame->recordStatus);
        if (frame->kind == FRAME_KIND_END_OF_FILE)
            break;
        if (frame->kind == FRAME_KIND_CONNECTION_RESET) {
            end = "connection reset";
            break;
        }
        if (frame->kind == FRAME_KIND_PICTURE) {
            ++pictures;
            width = frame->width;
            height = frame->height;
            if (recording.Asked() && !recording.StartTried())
                recording.Start(handle);
        } else if (frame->kind == FRAME_KIND_PCM) {
            // For a PCM frame strides[0] holds the number of bytes, not a row length.
            pcmBytes += frame->strides[0];
        }
        const int second = QkGetPlayTime(handle);
        // A terminal has its line redrawn with every frame. Output to a file or pipe gets a line
        // only when the play time moves to another second.
        if (tty || second != shownSecond) {
            shownSecond = second;
            std::printf("%s%4d s of %d s: %5d pictures %dx%d, %8ld PCM bytes%s", tty ? "\r" : "",
                        second, QkGetTotalTime(handle), pictures, width, height, pcmBytes,
                        tty ? "" : "\n");
            std::fflush(stdout);
        }
    }
    std::printf("%sqkdemo: %s after %d pictures of %dx%d and %ld bytes of PCM\n", tty ? "\n" : "",
                end, pictures, width, height, pcmBytes);
    if (recording.Asked() && !recording.StartTried())
        std::fprintf(stderr, "qkdemo: nothing recorded to %s: no picture came out\n",
                     recordingPath.c_str());
    // Needs the decoder still open, so it goes before QkCloseDecoder. It does nothing when no
    // recording was started.
    recording.Finish(handle);
    QkCloseDecoder(handle);
    QkReleaseCodec(handle);
    return pictures > 0 && !recording.Failed() ? 0 : 1;
}

int RunFedStream() {
    std::printf("qkplayer %s decoder demo\n", QKPLAYER_VERSION);
    // mkdtemp writes the final name into this array and returns a pointer to it, so it must be
    // writable and live as long as `dir` is used.
    char dirTemplate[] = "/tmp/qkdemo.XXXXXX";
    const char *dir = mkdtemp(dirTemplate);
    if (!dir) {
        std::perror("qkdemo: temporary directory");
        return 1;
    }
    const std::string video = std::string(dir) + "/camera.h264";
    const std::string sound = std::string(dir) + "/camera.alaw";
    std::printf("making a %d s camera-like stream (H.264 640x360, G.711 A-law) with ffmpeg...\n",
                kSeconds);
    // Cuts both outputs to the same length. In the arguments below, aud=1 makes x264 write the
    // delimiters that SplitAccessUnits needs, and -bf 0 rules out B-frames, so units come in
    // display order and their index gives the time stamp.
    const std::string seconds = std::to_string(kSeconds);
    // clang-format off
    const bool made = RunProgram({"ffmpeg", "-v", "error", "-y", "-threads", "1",
                           "-f", "lavfi",
                           "-i", "testsrc2=size=640x360:rate=" + std::to_string(kFrameRate),
                           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
                           "-map", "0:v", "-t", seconds, "-pix_fmt", "yuv420p", "-c:v", "libx264",
                           "-g", "25", "-bf", "0", "-x264-params", "aud=1", "-f", "h264", video,
                           "-map", "1:a", "-t", seconds, "-ac", "1", "-f", "alaw", sound});
    // clang-format on
    const std::vector<uint8_t> videoBytes = ReadFileBytes(video);
    const std::vector<uint8_t> soundBytes = ReadFileBytes(sound);
    // Both files are in memory by now. They go before the result is checked, so a failed run
    // leaves nothing behind either, and before rmdir, which removes only an empty directory.
    std::remove(video.c_str());
    std::remove(sound.c_str());
    rmdir(dir);
    if (!made || videoBytes.empty() || soundBytes.empty()) {
        std::fprintf(stderr,
                     "qkdemo: ffmpeg could not make the stream (is the ffmpeg tool installed?)\n");
        return 1;
    }
    std::vector<AccessUnit> units = SplitAccessUnits(videoBytes);

    CodecOpenParam param{};
    param.decoderType = DECODER_TYPE_H264_G711;
    param.sourceKind = 0;
    CodecHandle *handle = QkInitCodec(&param);
    // Exactly two stream decoders are expected, one for the pictures and one for the sound.
    if (!handle || QkOpenDecoder(handle) != 2) {
        std::fprintf(stderr, "qkdemo: the decoder did not open\n");
        QkReleaseCodec(handle);
        return 1;
    }

    const bool tty = isatty(STDOUT_FILENO) != 0;
    const auto started = std::chrono::steady_clock::now();
    int fed = 0, pictures = 0, width = 0, height = 0;
    long pcmBytes = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        // In milliseconds: unit 1 gets 40, unit 99 gets 3960. Multiplying first keeps the fraction
        // that 1 / kFrameRate would lose.
        const uint32_t timestamp = static_cast<uint32_t>(i * 1000 / kFrameRate);
        fed += Feed(handle, PACKET_TYPE_H264, units[i].key ? PACKET_SUBTYPE_KEY_FRAME : 0,
                    timestamp, units[i].bytes) == 1;
        const size_t at = i * kSoundBytesPerFrame;
        // The sound may end before the pictures do, and its last block may be short, hence the min
        // below. For 32000 bytes the last full block is that of unit 99, from 31680 to 32000.
        if (at < soundBytes.size()) {
            std::vector<uint8_t> block(
                soundBytes.begin() + static_cast<long>(at),
                soundBytes.begin() +
                    static_cast<long>(std::min(at + kSoundBytesPerFrame, soundBytes.size())));
            fed += Feed(handle, PACKET_TYPE_G711A, PACKET_SUBTYPE_G711A, timestamp, block) == 1;
        }
        // Pull everything that is ready, one frame per read.
        while (CodecFrame *frame = QkReadFrame(handle, READ_MODE_PACKETS)) {
            if (frame->kind == FRAME_KIND_PICTURE) {
                ++pictures;
                width = frame->width;
                height = frame->height;
            } else if (frame->kind == FRAME_KIND_PCM) {
                pcmBytes += frame->strides[0];
            }
        }
        // The progress line: redrawn in place on a terminal, a line a second otherwise.
        if (tty || (i + 1) % kFrameRate == 0 || i + 1 == units.size()) {
            std::printf("%sfed %3zu/%zu frames: %3d pictures %dx%d, %6ld PCM bytes%s",
                        tty ? "\r" : "", i + 1, units.size(), pictures, width, height, pcmBytes,
                        tty ? "" : "\n");
            std::fflush(stdout);
        }
    }
    // Covers feeding and decoding, without the time that ffmpeg took.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    QkCloseDecoder(handle);
    QkReleaseCodec(handle);

    // One second of sound is 8000 samples of two bytes, 16000 bytes, so 64000 bytes of PCM print
    // as 4.0 s.
    std::printf("%sqkdemo: %d packets fed, %d pictures of %dx%d and %ld bytes of 16-bit PCM (%.1f "
                "s of sound) "
                "decoded in %.0f ms\n",
                tty ? "\n" : "", fed, pictures, width, height, pcmBytes, pcmBytes / 16000.0, ms);
    // This stream has sound for certain, so missing PCM is a failure here, while ReadSource also
    // accepts a source without sound.
    return pictures > 0 && pcmBytes > 0 ? 0 : 1;
}

}  // namespace

// `recording` has no effect when `source` is empty.
int RunDecoderDemo(const std::string &source, const std::string &recording) {
    return source.empty() ? RunFedStream() : ReadSource(source, recording);
}
