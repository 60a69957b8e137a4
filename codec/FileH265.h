// A raw H.265 file (DecoderType 1 with fileVideoCodec 8), read through its own file access and
// decoded by the HEVC decoder library from its first packet. It does not seek, and since it does
// not read the file header its total time is 0.
#pragma once

#include <cstdio>
#include <memory>

#include "codec/FileDecoder.h"

namespace BasicCodec {

class CFileH265 : public CFileDecoder {
public:
    explicit CFileH265(CodecOpenParam *openParam);
    ~CFileH265() override;

    // Opens the file and FFmpeg's "hevc" demuxer over it; nothing is read yet. Null when the
    // file does not open.
    AVFormatContext *OpenInput(const char *path) override;
    // Up to size bytes of the file; -1 at its end, on an error or without a file.
    int ReadSource(uint8_t *buffer, int size) override;
    // The raw H.265 stream, 25 frames a second, its size left to the stream.
    int FindStreams(AVFormatContext *context) override;
    // The library decoder for stream 0, started without waiting for a parameter set; pictures of
    // a stream that declares no size take the open record's. Always 1.
    int OpenDecoders(AVFormatContext *context) override;
    // No seeking: 0, the position does not change.
    int SetPlayTime(double seconds) override;

private:
    struct FileCloser {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file_;
};

}  // namespace BasicCodec
