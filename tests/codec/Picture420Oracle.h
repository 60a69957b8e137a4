// The expected 4:2:0 pictures of a video file whose pictures FFmpeg decodes in another layout:
// FFmpeg decodes the file in this process (one thread, libavcodec's defaults unless an IDCT is
// named) and each picture is made 4:2:0 as the decoders are to deliver it: the luma as FFmpeg
// decoded it, 4:2:0 chroma as decoded, 4:2:2 chroma's even rows, any other chroma as libswscale
// converts the picture (full-range layouts to YUVJ420P) with the decoders' flags. Each is hashed
// as framemd5 hashes a yuv420p frame (rows without their padding).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libswscale/swscale.h>
}

#include "codec/Decoder.h"
#include "codec/FfmpegPtr.h"
#include "tests/support/PictureMd5.h"

namespace picture420_oracle {

using qktest::Md5Of420;

// One decoded picture made 4:2:0 as described above; "" for a layout without a 4:2:0 form.
inline std::string Expected420Md5(const AVFrame &picture) {
    const auto format = AVPixelFormat(picture.format);
    const int width = picture.width, height = picture.height;
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return Md5Of420(picture.data, picture.linesize, width, height);
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: {
        // Chroma rows 0, 2, 4, ...
        const int strides[3] = {picture.linesize[0], 2 * picture.linesize[1],
                                2 * picture.linesize[2]};
        return Md5Of420(picture.data, strides, width, height);
    }
    default: break;
    }
    const bool fullRange = format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
                           format == AV_PIX_FMT_YUVJ411P || format == AV_PIX_FMT_GRAY8;
    const AVPixelFormat target = fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    SwsContext *scale =
        sws_getContext(width, height, format, width, height, target,
                       BasicCodec::CDecoder::kPictureConversionFlags, nullptr, nullptr, nullptr);
    if (!scale)
        return "";
    uint8_t *converted[4] = {};
    int strides[4] = {};
    av_image_alloc(converted, strides, width, height, target, 32);
    sws_scale(scale, picture.data, picture.linesize, 0, height, converted, strides);
    sws_freeContext(scale);
    // The luma is FFmpeg's own.
    const uint8_t *planes[3] = {picture.data[0], converted[1], converted[2]};
    const int planeStrides[3] = {picture.linesize[0], strides[1], strides[2]};
    std::string md5 = Md5Of420(planes, planeStrides, width, height);
    av_freep(&converted[0]);
    return md5;
}

struct Expected {
    std::vector<std::string> md5s;  // of every picture, in the order FFmpeg gives them
    AVPixelFormat decodedFormat = AV_PIX_FMT_NONE;
};

// The video of the file at path (read with the demuxer named, or probed).
inline Expected Expected420(const std::string &path, const char *demuxer = nullptr,
                            int idct = FF_IDCT_AUTO) {
    Expected expected;
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.c_str(), demuxer ? av_find_input_format(demuxer) : nullptr,
                            nullptr) < 0)
        return expected;
    const int stream = avformat_find_stream_info(input, nullptr) < 0
                           ? -1
                           : av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    BasicCodec::CodecContextPtr decoder(avcodec_alloc_context3(nullptr));
    if (stream < 0 ||
        avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0) {
        avformat_close_input(&input);
        return expected;
    }
    decoder->thread_count = 1;
    decoder->idct_algo = idct;
    if (avcodec_open2(decoder.get(), avcodec_find_decoder(decoder->codec_id), nullptr) < 0) {
        avformat_close_input(&input);
        return expected;
    }
    BasicCodec::PacketPtr packet(av_packet_alloc());
    BasicCodec::FramePtr frame(av_frame_alloc());
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            expected.decodedFormat = AVPixelFormat(frame->format);
            expected.md5s.push_back(Expected420Md5(*frame));
        }
    };
    while (av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            receive();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    avformat_close_input(&input);
    return expected;
}

}  // namespace picture420_oracle
