// The RTSP test peers themselves, checked through libavformat's own RTSP client: the GStreamer
// server serves the fixture's pictures unchanged, and the tests' own peer ends its sessions as
// it is told.
#include <gtest/gtest.h>

#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tests/codec/FedStreamSupport.h"
#include "tests/codec/RtspTestPeer.h"
#include "tests/codec/RtspTestServer.h"
#include "tests/codec/StreamDecoderFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using qktest::RtspTestPeer;
using qktest::RtspTestServer;

const std::string kClip = QK_FIXTURE_DIR "/rtsp_clip.mp4";
const std::string kClipMd5 = QK_FIXTURE_DIR "/rtsp_clip.framemd5";

// Gives up a blocking libavformat call once its deadline has passed.
struct Deadline {
    Clock::time_point at;
    // libavformat calls this while it waits; a non-zero result makes the blocked call fail with
    // AVERROR_EXIT.
    static int Proc(void *opaque) { return Clock::now() >= static_cast<Deadline *>(opaque)->at; }
};

// One client session, opened in the constructor and closed in the destructor. The limit counts
// from construction and covers later reads as well as the open. The interrupt callback keeps a
// pointer to the deadline member, so an object must stay where it was built.
struct RtspInput {
    AVFormatContext *context = nullptr;
    Deadline deadline;
    int opened = -1;

    RtspInput(const std::string &url, std::chrono::milliseconds limit) {
        deadline.at = Clock::now() + limit;
        context = avformat_alloc_context();
        context->interrupt_callback = AVIOInterruptCB{&Deadline::Proc, &deadline};
        AVDictionary *options = nullptr;
        av_dict_set(&options, "rtsp_transport", "tcp", 0);
        av_dict_set(&options, "protocol_whitelist", "file,rtsp,rtp,tcp,udp", 0);
        // On failure this frees the context and sets it to null, which avformat_close_input
        // accepts, so the destructor needs no check.
        opened = avformat_open_input(&context, url.c_str(), nullptr, &options);
        av_dict_free(&options);
    }
    ~RtspInput() { avformat_close_input(&context); }
};

// Decodes what the server sends and compares the MD5s in order, so a lost, altered or misplaced
// picture makes it fail.
TEST(RtspTestServer, ServesTheFixturePicturesOverTcp) {
    const std::vector<std::string> expected = fed_stream_test::ReadFrameMd5(kClipMd5);
    ASSERT_FALSE(expected.empty());
    RtspTestServer server(kClip);
    ASSERT_TRUE(server.ok());
    RtspInput input(server.url(), std::chrono::seconds(30));
    ASSERT_EQ(input.opened, 0);
    ASSERT_GE(avformat_find_stream_info(input.context, nullptr), 0);
    int video = av_find_best_stream(input.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    const AVCodecParameters *par = input.context->streams[video]->codecpar;
    EXPECT_EQ(par->codec_id, AV_CODEC_ID_H264);
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, par);
    // A single thread avoids the extra delay of frame threading, where pictures come out several
    // packets late.
    decoder->thread_count = 1;
    ASSERT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::vector<std::string> got;
    auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0)
            got.push_back(stream_decoder_test::PictureMd5(frame));
    };
    // Stops at the expected count, so a complete run need not wait for the session to end.
    while (got.size() < expected.size() && av_read_frame(input.context, packet) >= 0) {
        if (packet->stream_index == video && packet->size > 0 &&
            avcodec_send_packet(decoder, packet) == 0)
            receive();
        av_packet_unref(packet);
    }
    // A null packet starts draining: pictures the decoder still holds come out here, and a surplus
    // one fails the comparison below.
    avcodec_send_packet(decoder, nullptr);
    receive();
    EXPECT_EQ(got, expected);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
}

struct EndingCase {
    const char *name;
    RtspTestPeer::Ending ending;
    // What the first av_read_frame after PLAY must return.
    int readResult;
};

TEST(RtspTestPeer, EndsTheSessionAfterPlayAsTold) {
    const EndingCase cases[] = {
        {"reset", RtspTestPeer::Ending::Reset, AVERROR(ECONNRESET)},
        {"close", RtspTestPeer::Ending::Close, AVERROR_EOF},
        {"silence", RtspTestPeer::Ending::Silence, AVERROR_EXIT},
    };
    for (const EndingCase &c : cases) {
        SCOPED_TRACE(c.name);
        RtspTestPeer peer(c.ending);
        ASSERT_TRUE(peer.ok());
        // The 1500 ms cover the open and the read together, and in the silent case they are what
        // ends the read. Being declared after peer, input is destroyed first, while the peer still
        // runs.
        RtspInput input(peer.url(), std::chrono::milliseconds(1500));
        ASSERT_EQ(input.opened, 0);
        // Can be compared without waiting, because the peer logs a method before it answers.
        EXPECT_EQ(peer.Methods(),
                  (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY"}));
        ASSERT_EQ(input.context->nb_streams, 1u);
        // Known from the SDP's rtpmap line alone, as the peer sends no media.
        EXPECT_EQ(input.context->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
        AVPacket *packet = av_packet_alloc();
        const Clock::time_point start = Clock::now();
        int result = av_read_frame(input.context, packet);
        char text[128];
        av_strerror(result, text, sizeof text);
        EXPECT_EQ(result, c.readResult) << text;
        // Ending well within the limit shows that the peer's own action ended the read.
        if (c.ending != RtspTestPeer::Ending::Silence) {
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));  // not the time-out
        }
        av_packet_free(&packet);
    }
}

}  // namespace
