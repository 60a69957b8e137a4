/*
 * Wraps libavcodec's send and receive calls so that tests can pass plain vectors. Decoder and
 * encoder share OpenContext, which fixes 8000 Hz mono and throws if the coder is absent or will
 * not open. The decoder keeps its context between calls, while the encoder function builds and
 * frees one per call.
 */
#include "FfmpegAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace qktest {

namespace {

AVCodecContext *OpenContext(const AVCodec *codec) {
    if (codec == nullptr) {
        throw std::runtime_error("FFmpeg coder missing");
    }
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    // Takes the first format the coder lists, or 16-bit when it lists none; the copies below treat
    // samples as int16_t.
    context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        throw std::runtime_error("FFmpeg coder does not open");
    }
    return context;
}

}  // namespace

FfmpegAudioDecoder::FfmpegAudioDecoder(AVCodecID id)
    : context_(OpenContext(avcodec_find_decoder(id))), packet_(av_packet_alloc()),
      frame_(av_frame_alloc()) {}

FfmpegAudioDecoder::~FfmpegAudioDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

std::vector<int16_t> FfmpegAudioDecoder::Decode(const std::vector<uint8_t> &bytes) {
    std::vector<int16_t> samples;
    if (bytes.empty()) {
        return samples;
    }
    // Allocates the payload together with the padding that FFmpeg requires behind packet data.
    av_new_packet(packet_, static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), packet_->data);
    EXPECT_EQ(avcodec_send_packet(context_, packet_), 0);
    av_packet_unref(packet_);
    // One packet may yield several frames or none, so this reads until FFmpeg has no more to give.
    while (avcodec_receive_frame(context_, frame_) == 0) {
        EXPECT_TRUE(frame_->format == AV_SAMPLE_FMT_S16 || frame_->format == AV_SAMPLE_FMT_S16P);
        // With a single channel, packed and planar layouts both keep all samples in the first
        // plane.
        const auto *data = reinterpret_cast<const int16_t *>(frame_->data[0]);
        samples.insert(samples.end(), data, data + frame_->nb_samples);
        av_frame_unref(frame_);
    }
    return samples;
}

std::vector<uint8_t> FfmpegEncodeAudio(AVCodecID id, const std::vector<int16_t> &samples) {
    AVCodecContext *context = OpenContext(avcodec_find_encoder(id));
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    std::vector<uint8_t> bytes;
    // PCM coders report a frame size of 0, meaning any length will do, so 1024 is used.
    const int frameSize = context->frame_size > 0 ? context->frame_size : 1024;
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    for (size_t start = 0; start < samples.size(); start += frameSize) {
        const int n = static_cast<int>(std::min<size_t>(frameSize, samples.size() - start));
        frame->nb_samples = n;
        frame->format = context->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        av_frame_get_buffer(frame, 0);
        std::copy_n(samples.data() + start, n, reinterpret_cast<int16_t *>(frame->data[0]));
        EXPECT_EQ(avcodec_send_frame(context, frame), 0);
        av_frame_unref(frame);
        drain();
    }
    // A null frame signals the end of input and releases packets the encoder still holds.
    avcodec_send_frame(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return bytes;
}

}  // namespace qktest
