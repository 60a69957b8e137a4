#include "codec/Encoder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace BasicCodec {

namespace {

// FFmpeg's sound encoding is reduced in this library to a call that reports success and
// produces no packet: sound is coded by the library's own coders only.
int ReducedEncodeAudio(AVCodecContext *, AVPacket *, const AVFrame *, int *gotPacket) {
    *gotPacket = 0;
    return 0;
}

const AVCodec *FindEncoder(int codecId) {
    // Only ids inside FFmpeg's own range become an AVCodecID.
    if (codecId <= AV_CODEC_ID_NONE || codecId > AV_CODEC_ID_WRAPPED_AVFRAME) {
        return nullptr;
    }
    return avcodec_find_encoder(static_cast<AVCodecID>(codecId));
}

AVSampleFormat SampleFormatFor(int codecId, int bitsPerSample) {
    // FFmpeg's AAC encoder takes planar float samples only.
    if (codecId == ENCODER_CODEC_AAC) {
        return AV_SAMPLE_FMT_FLTP;
    }
    switch (bitsPerSample) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_S16;
    }
}

}  // namespace

void CEncoder::BufferDeleter::operator()(uint8_t *buffer) const { av_free(buffer); }

CEncoder::CEncoder() : outputBuffer_(kOutputCapacity) {}

CEncoder::~CEncoder() = default;

int CEncoder::Init(int codecId, int sampleRate, int bitsPerSample, int channels, int bitRate) {
    codecId_ = codecId;
    if (context_) {
        return 0;
    }
    // A failed open frees what it made, so that a later Init opens afresh instead of finding a
    // context and reporting success.
    const int result = Open(codecId, sampleRate, bitsPerSample, channels, bitRate);
    if (result != 0) {
        CEncoder::Close();
    }
    return result;
}

int CEncoder::Open(int codecId, int sampleRate, int bitsPerSample, int channels, int bitRate) {
    codec_ = FindEncoder(codecId);
    context_.reset(avcodec_alloc_context3(codec_));
    if (!context_) {
        std::fputs("could not open codec\n", stderr);
        return -1;
    }
    // Host-given sizes: products are taken in 64 bits and a frame must fit in an int.
    const int64_t bytesPerSampleFrame = static_cast<int64_t>(bitsPerSample / 8) * channels;
    bytesPerSampleFrame_ =
        static_cast<int>(std::clamp<int64_t>(bytesPerSampleFrame, INT_MIN, INT_MAX));
    context_->codec_id = codec_ != nullptr ? codec_->id : AV_CODEC_ID_NONE;
    context_->sample_fmt = SampleFormatFor(codecId, bitsPerSample);
    context_->sample_rate = sampleRate;
    av_channel_layout_default(&context_->ch_layout, channels);
    context_->bit_rate = bitRate;

    const int opened = avcodec_open2(context_.get(), codec_, nullptr);
    if (opened < 0) {
        char reason[256];
        av_strerror(opened, reason, sizeof reason);
        std::fputs("could not open codec\n", stderr);
        return -1;
    }

    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    const int64_t frameBytes = std::max<int64_t>(0, context_->frame_size * bytesPerSampleFrame);
    if (!frame_ || !packet_ || frameBytes > INT_MAX) {
        std::fputs("Could not allocate video frame\n", stderr);
        return -1;
    }
    frame_->nb_samples = context_->frame_size;
    frame_->format = context_->sample_fmt;
    av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout);
    frameBytes_ = static_cast<int>(frameBytes);
    frameSamples_.reset(static_cast<uint8_t *>(av_mallocz(std::max(frameBytes_, 1))));
    if (!frameSamples_) {
        std::fputs("Could not allocate video frame\n", stderr);
        return -1;
    }
    frame_->data[0] = frameSamples_.get();
    frame_->linesize[0] = frameBytes_;
    fillLevel_ = 0;
    return 0;
}

void CEncoder::SetOutput(AVFrame *holder, int length) {
    if (holder != nullptr) {
        holder->data[0] = outputBuffer_.data();
        holder->linesize[0] = length;
    }
}

int CEncoder::EncodeFrame(AVFrame *holder) {
    int gotPacket = 0;
    ReducedEncodeAudio(context_.get(), packet_.get(), frame_.get(), &gotPacket);
    if (gotPacket && packet_->size > 0) {
        if (static_cast<size_t>(packet_->size) > outputBuffer_.size()) {
            outputBuffer_.resize(packet_->size);
        }
        std::memcpy(outputBuffer_.data(), packet_->data, packet_->size);
        SetOutput(holder, packet_->size);
    }
    av_packet_unref(packet_.get());
    return gotPacket ? 0 : -1;
}

int CEncoder::Encode(const CodecPacket *block, AVFrame *holder) {
    if (!frameSamples_ || block == nullptr || (block->data == nullptr && block->length > 0)) {
        return -1;
    }
    // One block makes one frame: a short block is padded with silence, a long one cut.
    std::memset(frameSamples_.get(), 0, frameBytes_);
    const int copied = std::clamp(block->length, 0, frameBytes_);
    if (copied > 0) {
        std::memcpy(frameSamples_.get(), block->data, copied);
    }
    return EncodeFrame(holder);
}

int CEncoder::EncodeBuffered(EncodeCursor *cursor, AVFrame *holder) {
    if (!frameSamples_ || cursor == nullptr || cursor->remaining < 0 ||
        (cursor->readPosition == nullptr && cursor->remaining > 0)) {
        return -1;
    }
    const int space = frameBytes_ - fillLevel_;
    if (cursor->remaining < space) {
        if (cursor->remaining > 0) {
            std::memcpy(frameSamples_.get() + fillLevel_, cursor->readPosition, cursor->remaining);
        }
        fillLevel_ += cursor->remaining;
        cursor->readPosition = cursor->bufferStart;
        cursor->remaining = 0;
        return -1;
    }
    if (space > 0) {  // a frame of no bytes (no fixed frame size) takes none
        std::memcpy(frameSamples_.get() + fillLevel_, cursor->readPosition, space);
    }
    cursor->readPosition += space;
    cursor->remaining -= space;
    fillLevel_ = 0;
    return EncodeFrame(holder);
}

int CEncoder::Close() {
    context_.reset();
    codec_ = nullptr;
    frame_.reset();
    frameSamples_.reset();
    frameBytes_ = 0;
    packet_.reset();
    fillLevel_ = 0;
    return 0;
}

}  // namespace BasicCodec
