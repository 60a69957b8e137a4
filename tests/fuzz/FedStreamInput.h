// Reads what a camera or a host would send to the player from a fuzzer's input: the header a
// stream or a record is opened with, then frames, each a header and a payload. Codes are taken
// from the tables of qk_player.h most of the time, so that the frames reach the decoders and the
// muxer, and sometimes as any 16-bit value.
//
// Open header (16 bytes): video code (3), audio code (3), frame rate, sample rate, width,
// height, stream flags (2 each, little-endian). A code is a selector byte and a 16-bit value:
// selector bit 7 set takes the value, else the selector picks an entry of the table.
// Frame (14 bytes then the payload): control byte (bits 0-1 media kind, 3 standing for a kind
// that is neither; bits 2-7 an action for the caller), video code (3), audio code (3), frame
// type, time stamp (4), payload length (2, cut to what is left).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qk_player.h"

namespace fed_stream {

constexpr uint16_t kVideoCodes[] = {STREAM_VIDEO_NONE, STREAM_VIDEO_MJPEG, STREAM_VIDEO_H264,
                                    STREAM_VIDEO_AVI, STREAM_VIDEO_H265};
constexpr uint16_t kAudioCodes[] = {
    STREAM_AUDIO_NONE,      STREAM_AUDIO_G711A,    STREAM_AUDIO_G711U,    STREAM_AUDIO_G726_16K,
    STREAM_AUDIO_G726_24K,  STREAM_AUDIO_G726_32K, STREAM_AUDIO_G726_40K, STREAM_AUDIO_PCM16,
    STREAM_AUDIO_IMA_ADPCM, STREAM_AUDIO_AAC};

constexpr size_t kOpenHeaderBytes = 16;
constexpr size_t kFrameHeaderBytes = 14;

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return offset_ >= size_; }

    // The header to open with; false when the input is too short for one.
    bool OpenHeader(StreamFrameInfo *info) {
        if (size_ - offset_ < kOpenHeaderBytes)
            return false;
        *info = StreamFrameInfo{};
        info->videoCode = Code(kVideoCodes);
        info->audioCode = Code(kAudioCodes);
        info->frameRate = U16();
        info->sampleRate = U16();
        info->width = U16();
        info->height = U16();
        info->streamFlags = U16();
        return true;
    }

    // The next frame: its header on top of the open header, its control byte and payload;
    // false at the end of the input.
    bool Frame(const StreamFrameInfo &open, StreamFrameInfo *info, uint8_t *control,
               const uint8_t **payload, int *length) {
        if (size_ - offset_ < kFrameHeaderBytes)
            return false;
        *info = open;
        *control = data_[offset_++];
        const uint16_t kind = *control & 3;
        info->mediaKind = kind == 3 ? 2 + *control : kind;
        info->videoCode = Code(kVideoCodes);
        info->audioCode = Code(kAudioCodes);
        info->frameType = data_[offset_++];
        info->timestamp = uint32_t(U16()) | uint32_t(U16()) << 16;
        size_t bytes = U16();
        if (bytes > size_ - offset_)
            bytes = size_ - offset_;
        *payload = data_ + offset_;
        *length = int(bytes);
        offset_ += bytes;
        return true;
    }

private:
    uint16_t U16() {
        const uint16_t value = uint16_t(data_[offset_] | data_[offset_ + 1] << 8);
        offset_ += 2;
        return value;
    }

    template <size_t N> uint16_t Code(const uint16_t (&table)[N]) {
        const uint8_t selector = data_[offset_++];
        const uint16_t value = U16();
        return selector & 0x80 ? value : table[selector % N];
    }

    const uint8_t *data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace fed_stream
