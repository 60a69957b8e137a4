// Fuzzes opening a file by path (DecoderType 1): the input's first two bytes choose the file
// decoder (raw H.265 or not), the file name's extension, a seek, raw reads and a recording; the
// rest is written to a scratch file, which is opened, read a bounded number of times, seeked,
// recorded and released.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "qk_codec.h"

namespace {

constexpr const char *kExtensions[] = {".h264", ".avi", ".mp4", ".bin"};
constexpr int kReads = 64;

volatile uint8_t g_sink;

// Reads the first and the last byte a frame hands out (of the Y plane for a picture).
void Touch(const CodecFrame &frame) {
    const uint8_t *bytes = frame.planes[0];
    ptrdiff_t size = frame.strides[0];
    if (frame.kind == FRAME_KIND_PICTURE)
        size = frame.height > 0 && frame.width > 0
                   ? ptrdiff_t(frame.height - 1) * frame.strides[0] + frame.width
                   : 0;
    else if (frame.kind != FRAME_KIND_PCM && frame.kind != FRAME_KIND_RAW_VIDEO &&
             frame.kind != FRAME_KIND_RAW_AUDIO)
        return;
    if (bytes && size > 0)
        g_sink = g_sink ^ bytes[0] ^ bytes[size - 1];
}

// Reads until the end of the file or kReads calls. No file, whatever its header says, has a
// negative length or position.
void ReadSome(CodecHandle *handle, bool raw) {
    for (int i = 0; i < kReads; ++i) {
        CodecFrame *frame = raw ? QkReadRawFrame(handle, 1) : QkReadFrame(handle, 1);
        if (!frame)
            continue;
        if (frame->kind == FRAME_KIND_END_OF_FILE || frame->kind == FRAME_KIND_CONNECTION_RESET)
            break;
        Touch(*frame);
    }
    if (QkGetTotalTime(handle) < 0 || QkGetPlayTime(handle) < 0)
        __builtin_trap();
}

std::string ScratchPath(const char *extension) {
    return "/tmp/qk-file-fuzz-" + std::to_string(getpid()) + extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t options = data[0];
    const int seekSeconds = data[1];
    const std::string path = ScratchPath(kExtensions[(options >> 1) % std::size(kExtensions)]);
    const std::string recording = ScratchPath("-recording.avi");
    if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 2, 1, size - 2, file);
        std::fclose(file);
    } else {
        return 0;
    }
    CodecOpenParam param{};
    param.decoderType = DECODER_TYPE_FILE;
    param.sourceKind = 2;
    param.fileVideoCodec = options & 1 ? 8 : 0;
    std::strncpy(param.path, path.c_str(), sizeof param.path - 1);
    CodecHandle *handle = QkInitCodec(&param);
    if (QkOpenDecoder(handle) > 0) {
        const bool raw = options & 0x10;
        const bool record = options & 0x20;
        if (record)
            BC_QkStartRecord(handle, recording.c_str(), options & 0x40 ? 0 : 250);
        ReadSome(handle, raw);
        if (options & 0x08) {
            QkSetPlayTime(handle, seekSeconds);
            ReadSome(handle, raw);
            QkSetPlayTime(handle, 0);
            ReadSome(handle, raw);
        }
        if (record)
            BC_QkStopRecord(handle);
    }
    QkCloseDecoder(handle);
    QkReleaseCodec(handle);
    std::remove(path.c_str());
    std::remove(recording.c_str());
    return 0;
}
