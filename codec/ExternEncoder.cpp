/*
 * Codes one block of 16-bit PCM per call, or copies it, into an output buffer kept between calls.
 * The codec id stored by Init picks the branch, and the resulting length goes to SetOutput with
 * the caller's holder.
 */
#include "codec/ExternEncoder.h"

#include <cstring>
#include <new>

#include "codecs/speech/G711.h"

namespace BasicCodec {

CExternEncoder::CExternEncoder() = default;

CExternEncoder::~CExternEncoder() = default;

int CExternEncoder::Init(int codecId, int, int, int, int) {
    codecId_ = codecId;
    if (codecId == ENCODER_CODEC_PLACEHOLDER && !placeholder_) {
        placeholder_.reset(new (std::nothrow) PlaceholderState);
    }
    return 0;
}

int CExternEncoder::Encode(const CodecPacket *block, AVFrame *holder) {
    // A missing or empty block becomes length 0 with null samples, so the copy below is skipped
    // for it.
    const bool hasData = block != nullptr && block->data != nullptr && block->length > 0;
    const int length = hasData ? block->length : 0;
    const auto *samples = hasData ? reinterpret_cast<const int16_t *>(block->data) : nullptr;
    int outputLength = 0;
    switch (codecId_) {
    case ENCODER_CODEC_G711A:
        // Length counts bytes while the coder takes 16-bit samples: 640 bytes become 320, and an
        // odd last byte is dropped.
        G711EncodeALaw320(samples, length / 2, outputBuffer_.data());
        outputLength = kG711BlockSamples;
        break;
    case ENCODER_CODEC_G711U:
        G711EncodeULaw320(samples, length / 2, outputBuffer_.data());
        outputLength = kG711BlockSamples;
        break;
    case ENCODER_CODEC_PCM_COPY:
        // The buffer grows to the longest block seen and never shrinks.
        if (static_cast<size_t>(length) > outputBuffer_.size()) {
            try {
                // Swapping in a fresh vector avoids copying the old bytes, which a resize would
                // carry over.
                std::vector<uint8_t>(length).swap(outputBuffer_);
            } catch (const std::bad_alloc &) {
                return -1;  // no output; the old buffer stays
            }
        }
        if (length > 0) {
            std::memcpy(outputBuffer_.data(), block->data, length);
        }
        outputLength = length;
        break;
    default:  // the placeholder and unknown ids: nothing
        break;
    }
    // An id without a case arrives here with length 0.
    SetOutput(holder, outputLength);
    return 0;
}

int CExternEncoder::Close() {
    placeholder_.reset();
    return 0;
}

}  // namespace BasicCodec
