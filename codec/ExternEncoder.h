// BasicCodec::CExternEncoder: codes blocks of 16-bit PCM with the library's own G.711 coders
// (one 40 ms packet of 320 bytes per block) or passes them on unchanged.
#pragma once

#include <array>
#include <memory>

#include "codec/Encoder.h"

namespace BasicCodec {

class CExternEncoder : public CEncoder {
public:
    CExternEncoder();
    ~CExternEncoder() override;

    // Stores the codec id (the other arguments are not used); always 0.
    int Init(int codecId, int sampleRate, int bitsPerSample, int channels, int bitRate) override;
    // Codes or copies the block by the stored id; always 0, the holder always set.
    int Encode(const CodecPacket *block, AVFrame *holder) override;
    // Frees the placeholder state; 0.
    int Close() override;

private:
    // What the 90002 placeholder codec keeps: a zeroed state block and a field set to -1.
    struct PlaceholderState {
        std::array<int32_t, 4> stateBlock{};
        int32_t field = -1;
    };

    std::unique_ptr<PlaceholderState> placeholder_;
};

}  // namespace BasicCodec
