// Fuzzes the fed sources through the decoder interface: the input picks a DecoderType and a read
// mode, then describes packets (type, subtype, bytes) that are fed with BC_QkInputData; after
// each packet, ready frames are pulled with QkReadFrame and their planes touched. Time-outs
// pass on a virtual clock, so reads in demuxer mode end at once when the input runs dry.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/Clock.h"
#include "qk_codec.h"

namespace {

class StepClock : public qk::Clock {
public:
    uint64_t NowMs() override { return now_.load(); }
    void SleepMs(uint32_t ms) override { now_ += ms; }

private:
    std::atomic<uint64_t> now_{0};
};

constexpr int kDecoderTypes[] = {3, 5, 6, 7, 8, 0x1100, 0x1103, 0x1106, 0x1108, 0x1403, 0x1408};
constexpr int kPacketTypes[] = {3, 6, 8, 0, 0x1000, 0x1100, 0x1200, 0x1400};
constexpr int kSubtypes[] = {0, 1, 4, 5, 0x1000, 0x1100, 0x1101, 0x1102, 0x1103};
constexpr int kG726Rates[] = {16000, 24000, 32000, 40000, 12345};

volatile uint8_t g_sink;

void Touch(const CodecFrame &frame) {
    if (frame.kind == FRAME_KIND_PICTURE) {
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? frame.height : (frame.height + 1) / 2;
            const int columns = p == 0 ? frame.width : (frame.width + 1) / 2;
            if (rows > 0 && columns > 0 && frame.planes[p])
                g_sink = g_sink ^ frame.planes[p][0] ^
                         frame.planes[p][static_cast<ptrdiff_t>(rows - 1) * frame.strides[p] +
                                         columns - 1];
        }
    } else if (frame.kind == FRAME_KIND_PCM && frame.strides[0] > 0) {
        g_sink = g_sink ^ frame.planes[0][0] ^ frame.planes[0][frame.strides[0] - 1];
    }
}

void ReadReady(CodecHandle *handle, int mode) {
    for (int i = 0; i < 4; ++i) {
        CodecFrame *frame = QkReadFrame(handle, mode);
        if (!frame)
            return;
        Touch(*frame);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static StepClock clock;
    qk::SetClock(&clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    CodecOpenParam param{};
    param.decoderType = kDecoderTypes[data[0] % std::size(kDecoderTypes)];
    param.g726BitRate = kG726Rates[(data[0] >> 4) % std::size(kG726Rates)];
    const int mode = data[1] & 1 ? 1 : 2;
    CodecHandle *handle = QkInitCodec(&param);
    QkSetFrameCache(handle, -1);
    QkOpenDecoder(handle);
    size_t at = 2;
    std::vector<uint8_t> bytes;
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        at += 3;
        bytes.assign(data + at, data + at + length);
        at += length;
        CodecPacket packet{};
        packet.type = kPacketTypes[kind % std::size(kPacketTypes)];
        packet.subtype = kSubtypes[(kind >> 3) % std::size(kSubtypes)];
        packet.data = bytes.data();
        packet.length = static_cast<int32_t>(bytes.size());
        BC_QkInputData(handle, &packet);
        if (kind & 0x80)
            ReadReady(handle, mode);
    }
    ReadReady(handle, mode);
    QkCloseDecoder(handle);
    QkReleaseCodec(handle);
    return 0;
}
