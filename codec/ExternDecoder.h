// Sound of the G.711 family: A-law, mu-law and IMA ADPCM, or 16-bit PCM passed through, chosen
// packet by packet by the packet's flags (the fed packet's subtype).
#pragma once

#include <memory>

#include "codec/Decoder.h"
#include "qk_codec.h"

struct ImaAdpcmState;

namespace BasicCodec {

class CExternDecoder : public CDecoder {
public:
    // Bytes of 16-bit PCM that one decoded packet can give.
    static constexpr int kSampleBufferBytes = 81920;

    // Every packet's coding by its flags (fed packets: their subtype).
    static constexpr int kCodingByPacket = -1;

    // streamCoding: the coding of every packet of the stream (PACKET_SUBTYPE_G711A for a demuxed
    // A-law stream, whose packet flags name no coding), or kCodingByPacket.
    explicit CExternDecoder(int streamCoding = kCodingByPacket);
    // Frees the sample buffer, the coder state and its handle record.
    ~CExternDecoder() override;

    // Makes the zeroed IMA ADPCM state (once); 0, or -1 when memory runs out. The context is
    // not used and may be null.
    int Open(AVCodecContext *context) override;
    // Decodes the packet into the sample buffer, from its start: the frame's first plane is the
    // buffer, its first line size the PCM byte count, its format AV_SAMPLE_FMT_S16; *got := 1;
    // result 0. Only what fits in the buffer is decoded; the rest of that packet is dropped.
    // Only whole samples come out: a packet without one (an empty packet) leaves *got 0.
    int Decode(AVPacket *packet, AVFrame *frame, int *got) override;

protected:
    // Decodes a coding that this class knows (G.711, IMA ADPCM, PCM) into the sample buffer;
    // returns the PCM byte count.
    int DecodeCommon(const AVPacket *packet);
    // Copies the packet's bytes (as many as fit) into the sample buffer; returns the count.
    int CopyPcm(const AVPacket *packet);
    // Hands the first `bytes` of the sample buffer out in the frame; nothing for 0 bytes.
    void DeliverSamples(AVFrame *frame, int bytes, int *got);

    // The coder handle: a record whose first field points to the coder state.
    struct CoderHandle {
        void *state;
    };

    std::unique_ptr<uint8_t[]> sampleBuffer_;
    int32_t sampleBufferSize_ = kSampleBufferBytes;
    std::unique_ptr<ImaAdpcmState> adpcmState_;
    std::unique_ptr<CoderHandle> coderHandle_;  // its state is adpcmState_
    const int streamCoding_;
};

}  // namespace BasicCodec
