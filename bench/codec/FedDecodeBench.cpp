// Decoding a fed 1920x1080 H.264 stream through the decoder interface against plain libavcodec
// over the same input: ReadMode 2 (packets one by one) against a send/receive loop over the same
// access units, ReadMode 1 (the demuxer over the fed bytes) against av_read_frame plus decoding.
// Prints pictures per second of each and the ratios (goals: 0.97 and 0.95).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench/BenchSupport.h"
#include "qk_codec.h"

// Counts the C++ allocations made while reading (the library allocates nothing of its own per read
// once a stream runs; FFmpeg's own buffers are not counted).
std::atomic<bool> g_countAllocations{false};
std::atomic<long> g_allocations{0};

void *operator new(size_t size) {
    if (g_countAllocations.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

using bench::AccessUnit;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;

struct Result {
    double seconds;
    int pictures;
    double Rate() const { return pictures / seconds; }
};

Result Best(Result (*run)(const std::vector<AccessUnit> &), const std::vector<AccessUnit> &units) {
    Result best{1e9, 0};
    for (int i = 0; i < kRuns; ++i) {
        const Result r = run(units);
        if (r.pictures > 0 && r.Rate() > (best.pictures ? best.Rate() : 0))
            best = r;
    }
    return best;
}

// Peer of ReadMode 2: send/receive over the access units, padded packets made once beforehand.
Result PeerPackets(const std::vector<AccessUnit> &units) {
    std::vector<AVPacket *> packets;
    for (const AccessUnit &u : units) {
        AVPacket *p = av_packet_alloc();
        av_new_packet(p, static_cast<int>(u.bytes.size()));
        std::copy(u.bytes.begin(), u.bytes.end(), p->data);
        packets.push_back(p);
    }
    AVCodecContext *context = bench::OpenPeerH264Decoder();
    AVFrame *frame = av_frame_alloc();
    int pictures = 0;
    const auto start = Clock::now();
    for (AVPacket *p : packets) {
        avcodec_send_packet(context, p);
        while (avcodec_receive_frame(context, frame) == 0)
            ++pictures;
    }
    const double seconds = bench::SecondsSince(start);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    for (AVPacket *p : packets)
        av_packet_free(&p);
    return {seconds, pictures};
}

// Peer of ReadMode 1: the raw H.264 demuxer over the same bytes (in memory), then decoding.
struct MemoryInput {
    const std::vector<uint8_t> *bytes;
    size_t at;
    static int Read(void *opaque, uint8_t *buffer, int size) {
        auto *self = static_cast<MemoryInput *>(opaque);
        const size_t n = std::min(static_cast<size_t>(size), self->bytes->size() - self->at);
        if (n == 0)
            return AVERROR_EOF;
        std::copy_n(self->bytes->data() + self->at, n, buffer);
        self->at += n;
        return static_cast<int>(n);
    }
};

std::vector<uint8_t> Concatenate(const std::vector<AccessUnit> &units) {
    std::vector<uint8_t> all;
    for (const AccessUnit &u : units)
        all.insert(all.end(), u.bytes.begin(), u.bytes.end());
    return all;
}

Result PeerDemuxer(const std::vector<AccessUnit> &units) {
    const std::vector<uint8_t> all = Concatenate(units);
    MemoryInput input{&all, 0};
    AVFormatContext *format = avformat_alloc_context();
    auto *buffer = static_cast<uint8_t *>(av_malloc(32768));
    format->pb = avio_alloc_context(buffer, 32768, 0, &input, &MemoryInput::Read, nullptr, nullptr);
    AVCodecContext *context = bench::OpenPeerH264Decoder();
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    int pictures = 0;
    const auto start = Clock::now();
    avformat_open_input(&format, "", av_find_input_format("h264"), nullptr);
    while (av_read_frame(format, packet) >= 0) {
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0)
            ++pictures;
    }
    const double seconds = bench::SecondsSince(start);
    AVIOContext *pb = format->pb;
    avformat_close_input(&format);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return {seconds, pictures};
}

CodecHandle *OpenFed() {
    CodecOpenParam param{};
    param.decoderType = DECODER_TYPE_H264;
    CodecHandle *handle = QkInitCodec(&param);
    QkSetFrameCache(handle, -1);
    QkOpenDecoder(handle);
    return handle;
}

int Feed(CodecHandle *handle, const AccessUnit &u) {
    CodecPacket packet{};
    packet.type = PACKET_TYPE_H264;
    packet.subtype = u.key ? 1 : 0;
    packet.data = const_cast<uint8_t *>(u.bytes.data());
    packet.length = static_cast<int32_t>(u.bytes.size());
    return BC_QkInputData(handle, &packet);
}

// ReadMode 2 as a host runs it: feed one access unit, read what is ready.
Result OursPackets(const std::vector<AccessUnit> &units) {
    CodecHandle *handle = OpenFed();
    int pictures = 0;
    const auto start = Clock::now();
    for (size_t i = 0; i < units.size(); ++i) {
        Feed(handle, units[i]);
        g_countAllocations = i >= 10;  // once the stream runs
        while (QkReadFrame(handle, 2))
            ++pictures;
        g_countAllocations = false;
    }
    const double seconds = bench::SecondsSince(start);
    QkReleaseCodec(handle);
    return {seconds, pictures};
}

// ReadMode 1: every unit fed, then read through the demuxer. The parser holds the last unit until
// the input ends (here: the read time-out), so the timing stops at the last picture but one.
int g_peerDemuxerPictures = 0;
Result OursDemuxer(const std::vector<AccessUnit> &units) {
    CodecHandle *handle = OpenFed();
    const int target = g_peerDemuxerPictures - 1;
    int pictures = 0;
    const auto start = Clock::now();
    for (const AccessUnit &u : units)
        Feed(handle, u);
    while (pictures < target && QkReadFrame(handle, 1))
        ++pictures;
    const double seconds = bench::SecondsSince(start);
    QkCloseDecoder(handle);
    QkReleaseCodec(handle);
    return {seconds, pictures};
}

}  // namespace

int main() {
    const std::vector<AccessUnit> units = bench::ReadAccessUnits(FED_BENCH_STREAM);
    if (units.empty()) {
        std::fprintf(stderr, "no stream at %s\n", FED_BENCH_STREAM);
        return 1;
    }
    std::printf("fed 1920x1080 H.264, %zu access units, best of %d runs, one thread\n",
                units.size(), kRuns);
    const Result peer2 = Best(PeerPackets, units);
    const Result ours2 = Best(OursPackets, units);
    std::printf("ReadMode 2: QkReadFrame %.1f pictures/s (%d), libavcodec send/receive %.1f "
                "pictures/s (%d), "
                "ratio %.3f (goal 0.97)\n",
                ours2.Rate(), ours2.pictures, peer2.Rate(), peer2.pictures,
                ours2.Rate() / peer2.Rate());
    std::printf("ReadMode 2: C++ allocations during the reads of a running stream: %ld\n",
                g_allocations.load() / kRuns);
    const Result peer1 = Best(PeerDemuxer, units);
    g_peerDemuxerPictures = peer1.pictures;
    const Result ours1 = Best(OursDemuxer, units);
    std::printf("ReadMode 1: QkReadFrame %.1f pictures/s (%d), av_read_frame + decode %.1f "
                "pictures/s (%d), "
                "ratio %.3f (goal 0.95)\n",
                ours1.Rate(), ours1.pictures, peer1.Rate(), peer1.pictures,
                ours1.Rate() / peer1.Rate());
    return 0;
}
