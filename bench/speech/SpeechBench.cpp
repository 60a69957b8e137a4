// Speed of the speech codecs on one core, each beside a peer coder in the same run:
// G.726 32 kbit/s decoding against spandsp (goal: 500 times real time, no allocation per call),
// G.711 against spandsp's coders, IMA ADPCM decoding against FFmpeg's adpcm_ima_ssi.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <spandsp.h>
}

#include "codecs/speech/G711.h"
#include "codecs/speech/G726.h"
#include "codecs/speech/ImaAdpcm.h"

// Every operator new of the program is counted, so a timed loop shows whether it allocates.
static std::atomic<long> g_allocations{0};
// The standard operator new[] and std::allocator end up here too, so vectors are counted, while
// malloc calls inside the C libraries are not. Relaxed order is enough because the counter guards
// no other data. A size of 0 asks for one byte, since malloc(0) may return null and that would be
// taken for a failure.
void *operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kRate = 8000;

using Clock = std::chrono::steady_clock;

// Runs body until at least minSeconds have passed; returns seconds per run.
template <typename Body> double TimePerRun(Body body, double minSeconds = 1.0) {
    body();  // warm up
    int runs = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    // The clock is read after each whole run, and the overshoot is divided out with the rest: runs
    // of 0.3 s against a minimum of 1.0 s stop after the fourth, giving 1.2 / 4 = 0.3 s.
    do {
        body();
        ++runs;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < minSeconds);
    return elapsed / runs;
}

// Two tones, 310 and 1730 Hz, under a slow swell between 0.2 and 1.0, plus noise. The fixed seed
// repeats the same signal on every run of the program, so figures stay comparable. The clamp
// matters because converting a double outside the int16_t range is undefined.
std::vector<int16_t> SpeechLikeSignal(int count) {
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 500.0);
    std::vector<int16_t> samples(count);
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = (0.6 + 0.4 * std::sin(t * 3.1)) * (9000 * std::sin(2 * M_PI * 310 * t) +
                                                            5000 * std::sin(2 * M_PI * 1730 * t)) +
                         noise(rng);
        samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return samples;
}

// Writes to a volatile may not be dropped by the compiler, so each timed loop stores something
// taken from its result here.
volatile int gSink;  // keeps results alive

// Encodes the signal once, then has both decoders work through the same codes in the same packet
// sizes. Creating and freeing the decoders stays outside the timing.
void BenchG726(const std::vector<int16_t> &signal) {
    const double audioSeconds = static_cast<double>(signal.size()) / kRate;
    std::vector<uint8_t> codes(signal.size());
    {
        G726Handle *encoder = G726Create(6);
        // The buffer starts with one byte per sample, more than 4-bit codes need; the encoder's
        // return value then cuts it to the bytes written. For 480000 samples at 32 kbit/s that is
        // 240000 bytes.
        codes.resize(G726Encode(encoder->state, codes.data(), signal.data(),
                                static_cast<int>(signal.size())));
        G726Destroy(encoder);
    }
    std::vector<int16_t> out(signal.size() + 16);
    constexpr int kPacket = 160;  // 40 ms of codes at 32 kbit/s, as streams deliver them

    G726Handle *ours = G726Create(6);
    long allocationsBefore = 0;
    long allocationsInLoop = 0;
    // The decoder state carries on from one run into the next; only the write position starts
    // again at 0, so each run fills the same output buffer.
    const double oursTime = TimePerRun([&] {
        allocationsBefore = g_allocations.load();
        int written = 0;
        for (size_t at = 0; at < codes.size(); at += kPacket) {
            const int n = static_cast<int>(std::min<size_t>(kPacket, codes.size() - at));
            written += G726Decode(ours->state, out.data() + written, codes.data() + at, n);
        }
        // Overwritten by every run, so the printed count covers the last full pass over the
        // signal, 1500 packets for one minute, and not the warm-up or the setup.
        allocationsInLoop = g_allocations.load() - allocationsBefore;
        gSink = written;
    });
    G726Destroy(ours);

    // Passing null makes spandsp allocate the state itself, which g726_free releases below.
    g726_state_t *peer = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    const double peerTime = TimePerRun([&] {
        int written = 0;
        for (size_t at = 0; at < codes.size(); at += kPacket) {
            const int n = static_cast<int>(std::min<size_t>(kPacket, codes.size() - at));
            written += g726_decode(peer, out.data() + written, codes.data() + at, n);
        }
        gSink = written;
    });
    g726_free(peer);

    // Seconds of sound per second of decoding: 60 s decoded in 0.05 s is 1200 times real time.
    const double oursFactor = audioSeconds / oursTime;
    const double peerFactor = audioSeconds / peerTime;
    std::printf(
        "G.726 32 kbit/s decode: qkplayer %.0fx real time, spandsp %.0fx real time, ratio %.2f "
        "(goal >= 500x); allocations per %.0f s of audio: %ld\n",
        oursFactor, peerFactor, oursFactor / peerFactor, audioSeconds, allocationsInLoop);
}

void BenchG711(const std::vector<int16_t> &signal) {
    // Rounded down to whole blocks, because the block encoders are called with full blocks only.
    // The peer loops use the same n, so both sides handle the same samples.
    const size_t n = signal.size() - signal.size() % kG711BlockSamples;
    std::vector<uint8_t> codes(n);
    std::vector<int16_t> out(n);
    const double msamples = n / 1e6;

    const double encOurs = TimePerRun(
        [&] {
            for (size_t at = 0; at < n; at += kG711BlockSamples)
                G711EncodeALaw320(signal.data() + at, kG711BlockSamples, codes.data() + at);
            gSink = codes[n / 2];
        },
        0.5);
    // spandsp codes one sample per call, so the loop over the samples is part of its time. This
    // run also leaves its A-law codes in the buffer, and both A-law decoders below read them.
    const double encPeer = TimePerRun(
        [&] {
            for (size_t i = 0; i < n; ++i)
                codes[i] = linear_to_alaw(signal[i]);
            gSink = codes[n / 2];
        },
        0.5);
    const double decOurs = TimePerRun(
        [&] { gSink = G711DecodeALaw(codes.data(), static_cast<unsigned>(n), out.data()); }, 0.5);
    const double decPeer = TimePerRun(
        [&] {
            for (size_t i = 0; i < n; ++i)
                out[i] = alaw_to_linear(codes[i]);
            gSink = out[n / 2];
        },
        0.5);
    // Overwrites the A-law codes with mu-law ones, so it has to come after the A-law decoders and
    // before the mu-law decoder.
    const double uencOurs = TimePerRun(
        [&] {
            for (size_t at = 0; at < n; at += kG711BlockSamples)
                G711EncodeULaw320(signal.data() + at, kG711BlockSamples, codes.data() + at);
            gSink = codes[n / 2];
        },
        0.5);
    const double udecOurs = TimePerRun(
        [&] { gSink = G711DecodeULaw(codes.data(), static_cast<unsigned>(n), out.data()); }, 0.5);
    // The rates divide by time, so the ratio is peer time over our time: 2.00 means qkplayer is
    // twice as fast.
    std::printf(
        "G.711 A-law encode: qkplayer %.0f Msamples/s, spandsp %.0f Msamples/s, ratio %.2f\n",
        msamples / encOurs, msamples / encPeer, encPeer / encOurs);
    std::printf(
        "G.711 A-law decode: qkplayer %.0f Msamples/s, spandsp %.0f Msamples/s, ratio %.2f\n",
        msamples / decOurs, msamples / decPeer, decPeer / decOurs);
    std::printf("G.711 mu-law: encode %.0f Msamples/s, decode %.0f Msamples/s (qkplayer)\n",
                msamples / uencOurs, msamples / udecOurs);
}

// Each code byte holds two samples, hence half as many bytes as samples. The codes are made before
// any timing, since the decoder is measured first.
void BenchIma(const std::vector<int16_t> &signal) {
    std::vector<uint8_t> codes(signal.size() / 2);
    ImaAdpcmState encoderState{};
    ImaAdpcmEncode(signal.data(), codes.data(), static_cast<int>(signal.size()), &encoderState);
    std::vector<int16_t> out(signal.size());
    const double msamples = signal.size() / 1e6;
    constexpr size_t kPacket = 160;

    const double decOurs = TimePerRun(
        [&] {
            // Each run starts from a zeroed state, as the encoder did, and carries it across the
            // packets. A byte gives two samples, so the packet at byte 160 writes from sample 320.
            ImaAdpcmState state{};
            for (size_t at = 0; at < codes.size(); at += kPacket)
                ImaAdpcmDecode(out.data() + 2 * at, codes.data() + at,
                               static_cast<int>(std::min(kPacket, codes.size() - at)), &state);
            gSink = out[out.size() / 2];
        },
        0.5);
    // Encodes the same signal from the same zeroed state as above, into the buffer that FFmpeg
    // decodes next.
    const double encOurs = TimePerRun(
        [&] {
            ImaAdpcmState state{};
            gSink = ImaAdpcmEncode(signal.data(), codes.data(), static_cast<int>(signal.size()),
                                   &state);
        },
        0.5);

    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_SSI);
    // No container describes this stream, so the sample rate and the single channel must be set
    // before the codec is opened.
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->sample_rate = kRate;
    av_channel_layout_default(&context->ch_layout, 1);
    avcodec_open2(context, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // FFmpeg's time includes what its interface asks for: a padded packet buffer allocated for
    // each packet, a copy into it, and the send and receive calls.
    const double decPeer = TimePerRun(
        [&] {
            for (size_t at = 0; at < codes.size(); at += kPacket) {
                const int n = static_cast<int>(std::min(kPacket, codes.size() - at));
                av_new_packet(packet, n);
                std::copy_n(codes.data() + at, n, packet->data);
                avcodec_send_packet(context, packet);
                av_packet_unref(packet);
                // Takes out every finished frame before the next packet is sent; a decoder with
                // frames still waiting may refuse new input.
                while (avcodec_receive_frame(context, frame) == 0)
                    av_frame_unref(frame);
            }
        },
        0.5);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);

    std::printf(
        "IMA ADPCM decode (160-byte packets): qkplayer %.0f Msamples/s, FFmpeg adpcm_ima_ssi %.0f "
        "Msamples/s, ratio %.2f\n",
        msamples / decOurs, msamples / decPeer, decPeer / decOurs);
    std::printf("IMA ADPCM encode: qkplayer %.0f Msamples/s\n", msamples / encOurs);
}

}  // namespace

int main() {
    // One core: the figures are for a single decode thread.
    cpu_set_t one;
    // A pid of 0 in the call below means the calling thread, and threads started later inherit the
    // setting.
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);

    const std::vector<int16_t> signal = SpeechLikeSignal(60 * kRate);  // one minute
    BenchG726(signal);
    BenchG711(signal);
    BenchIma(signal);
    return 0;
}
