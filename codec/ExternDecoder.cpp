/*
 * Turns one packet of G.711, IMA ADPCM or plain PCM into 16-bit samples in a single buffer that
 * the object owns. Decode lets DecodeCommon fill that buffer and then has DeliverSamples point the
 * frame at it. The frame only borrows the memory, so its samples last until the next decode or the
 * object's end. Open is needed for IMA ADPCM alone.
 */
#include "codec/ExternDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/speech/G711.h"
#include "codecs/speech/ImaAdpcm.h"

namespace BasicCodec {

CExternDecoder::CExternDecoder(int streamCoding)
    : sampleBuffer_(new (std::nothrow) uint8_t[kSampleBufferBytes]), streamCoding_(streamCoding) {}

CExternDecoder::~CExternDecoder() = default;

int CExternDecoder::Open(AVCodecContext *) {
    // A repeated Open keeps the existing state, so ADPCM decoding continues where it was.
    if (coderHandle_)
        return 0;
    // Both objects are built in locals first; if either allocation fails, the members stay empty
    // and a later Open can try again.
    std::unique_ptr<ImaAdpcmState> state(new (std::nothrow) ImaAdpcmState{});
    std::unique_ptr<CoderHandle> handle(state ? new (std::nothrow) CoderHandle{state.get()}
                                              : nullptr);
    if (!handle)
        return -1;
    adpcmState_ = std::move(state);
    coderHandle_ = std::move(handle);
    return 0;
}

int CExternDecoder::Decode(AVPacket *packet, AVFrame *frame, int *got) {
    *got = 0;
    if (!packet || !frame || !sampleBuffer_)
        return -1;
    DeliverSamples(frame, DecodeCommon(packet), got);
    return 0;
}

int CExternDecoder::DecodeCommon(const AVPacket *packet) {
    const uint8_t *codes = packet->data;
    const int size = codes ? std::max(packet->size, 0) : 0;
    auto *samples = reinterpret_cast<int16_t *>(sampleBuffer_.get());
    constexpr int kMaxSamples = kSampleBufferBytes / 2;
    // Codes beyond what the sample buffer holds are dropped.
    switch (streamCoding_ == kCodingByPacket ? packet->flags : streamCoding_) {
    case PACKET_SUBTYPE_G711A: return G711DecodeALaw(codes, std::min(size, kMaxSamples), samples);
    case PACKET_SUBTYPE_G711U: return G711DecodeULaw(codes, std::min(size, kMaxSamples), samples);
    case PACKET_SUBTYPE_IMA_ADPCM:
        if (!coderHandle_)
            return 0;
        // Each ADPCM byte holds two samples: at most 20480 bytes give 40960 samples, and doubling
        // that count gives 81920 bytes.
        return 2 * ImaAdpcmDecode(samples, codes, std::min(size, kMaxSamples / 2),
                                  static_cast<ImaAdpcmState *>(coderHandle_->state));
    default: return CopyPcm(packet);
    }
}

int CExternDecoder::CopyPcm(const AVPacket *packet) {
    // Whole samples only: the odd last byte of a packet is dropped.
    const int bytes = packet->data ? std::clamp(packet->size, 0, kSampleBufferBytes) & ~1 : 0;
    if (bytes > 0)
        std::memcpy(sampleBuffer_.get(), packet->data, bytes);
    return bytes;
}

void CExternDecoder::DeliverSamples(AVFrame *frame, int bytes, int *got) {
    // A packet that gave no sample (an empty one, a single byte of PCM) gives no frame.
    if (bytes <= 0)
        return;
    // Unref comes first because it releases what the frame held and resets the fields set below.
    av_frame_unref(frame);
    frame->data[0] = sampleBuffer_.get();
    frame->linesize[0] = bytes;
    frame->extended_data = frame->data;
    frame->nb_samples = bytes / 2;
    frame->format = AV_SAMPLE_FMT_S16;
    *got = 1;
}

}  // namespace BasicCodec
