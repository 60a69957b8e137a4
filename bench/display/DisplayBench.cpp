// Display figures, each beside its peer measured in the same run:
//  1. ShowFrame of a 1920x1080 picture into a 1280x720 in-memory window, against one bare
//     sws_scale of the same conversion (YUV 4:2:0 1920x1080 to BGR0 1280x720, bilinear).
//     Ratio = peer time / our time; at least 0.95 means our overhead is under 5 percent.
//  2. Yuv420ToRgb32Mmx on 1920x1080 against libswscale's same-size YUV 4:2:0 to BGR0.
//     Ratio = peer time / our time; at least 1 means at least as fast.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "display/DirectDraw.h"
#include "display/YuvToRgb.h"
#include "display/Yv12Picture.h"
#include "platform/MemoryWindows.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> TestPicture() {
    const Yv12Layout layout(kWidth, kHeight);
    std::vector<uint8_t> picture(layout.BufferSize());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture[size_t(y) * kWidth + x] = uint8_t(16 + (x + y) % 220);
    for (int y = 0; y < layout.ChromaHeight(); ++y)
        for (int x = 0; x < layout.ChromaWidth(); ++x) {
            layout.U(picture.data())[size_t(y) * layout.ChromaWidth() + x] = uint8_t(x % 256);
            layout.V(picture.data())[size_t(y) * layout.ChromaWidth() + x] = uint8_t(y % 256);
        }
    return picture;
}

// Milliseconds per call of `ours` and of `peer`: rounds of each alternate (so that a busy
// machine slows both alike), and the best round of each counts.
struct Pair {
    double ours, peer;
};
Pair MsPerCall(const std::function<void()> &ours, const std::function<void()> &peer,
               int perRound = 20, int rounds = 15) {
    for (int i = 0; i < 5; ++i) {
        ours();
        peer();
    }
    auto time = [&](const std::function<void()> &call) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perRound; ++i)
            call();
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        return elapsed.count() / perRound;
    };
    Pair best{1e300, 1e300};
    for (int round = 0; round < rounds; ++round) {
        best.ours = std::min(best.ours, time(ours));
        best.peer = std::min(best.peer, time(peer));
    }
    return best;
}

struct Planes {
    const uint8_t *data[4];
    int strides[4];
};

Planes SourcePlanes(const std::vector<uint8_t> &picture) {
    const Yv12Layout layout(kWidth, kHeight);
    return Planes{
        {layout.Y(picture.data()), layout.U(picture.data()), layout.V(picture.data()), nullptr},
        {kWidth, layout.ChromaWidth(), layout.ChromaWidth(), 0}};
}

// One bare sws_scale of the picture to BGR0 at outWidth x outHeight.
class BareScale {
public:
    BareScale(const std::vector<uint8_t> &picture, int outWidth, int outHeight)
        : source_(SourcePlanes(picture)),
          out_(size_t(outWidth) * outHeight * 4), strides_{outWidth * 4, 0, 0, 0} {
        scaler_ = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, outWidth, outHeight,
                                 AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    }
    ~BareScale() { sws_freeContext(scaler_); }
    void operator()() {
        uint8_t *dst[4] = {out_.data(), nullptr, nullptr, nullptr};
        sws_scale(scaler_, source_.data, source_.strides, 0, kHeight, dst, strides_);
    }

private:
    Planes source_;
    std::vector<uint8_t> out_;
    int strides_[4];
    SwsContext *scaler_;
};

}  // namespace

int main() {
    const auto picture = TestPicture();
    const Yv12Layout layout(kWidth, kHeight);

    // 1. ShowFrame against a bare sws_scale.
    const HWND window = qk::CreateMemoryWindow(1280, 720);
    CDirectDraw display;
    if (display.Init(window, kWidth, kHeight) != 0) {
        std::fprintf(stderr, "display Init failed\n");
        return 1;
    }
    BareScale scaleToWindow(picture, 1280, 720);
    const Pair show = MsPerCall([&] { display.ShowFrame(picture.data(), kWidth, kHeight); },
                                [&] { scaleToWindow(); });
    std::printf(
        "ShowFrame 1920x1080 -> 1280x720 window: %.3f ms/frame; bare sws_scale: %.3f ms/frame; "
        "ratio %.2f (target >= 0.95)\n",
        show.ours, show.peer, show.peer / show.ours);
    display.Close();
    qk::DestroyMemoryWindow(window);

    // 2. The 32-bit converter against libswscale's same-size conversion.
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    BareScale sameSize(picture, kWidth, kHeight);
    const Pair convert = MsPerCall(
        [&] {
            Yuv420ToRgb32Mmx(kWidth, kHeight, layout.Y(picture.data()), layout.U(picture.data()),
                             layout.V(picture.data()), out.data(), kWidth, layout.ChromaWidth());
        },
        [&] { sameSize(); });
    std::printf(
        "Yuv420ToRgb32Mmx 1920x1080: %.3f ms/frame; libswscale YUV420P->BGR0: %.3f ms/frame; "
        "ratio %.2f (target >= 1.00)\n",
        convert.ours, convert.peer, convert.peer / convert.ours);
    return 0;
}
