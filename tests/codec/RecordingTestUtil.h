// Helpers of the recording tests: a scratch directory and a reader that opens a media file with
// libavformat and gives back its streams and packets as they lie in the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qktest {

// A fresh directory under the system's temporary directory, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string File(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct MediaPacket {
    int stream = -1;
    bool key = false;
    std::vector<uint8_t> data;
};

struct MediaStream {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    AVRational timeBase{0, 1};
    AVRational frameRate{0, 1};
    int sampleRate = 0;
    int channels = 0;
    // The key flags of the demuxer's index entries, which AVI files take from their trailer. (The
    // packets' own key flags come from FFmpeg's parser for some codecs, not from the file.)
    std::vector<bool> indexKeys;
};

struct MediaFile {
    bool opened = false;
    std::string format;
    std::vector<MediaStream> streams;
    std::vector<MediaPacket> packets;

    // The packets of one stream, in file order.
    std::vector<MediaPacket> Of(int stream) const;
    // All bytes of one stream, concatenated.
    std::vector<uint8_t> BytesOf(int stream) const;
};

// Opens path (a plain file name; no protocol is looked up) with the demuxer named, or probed
// when null, and reads it to its end.
MediaFile ReadMediaFile(const std::string &path, const char *format = nullptr);

}  // namespace qktest
