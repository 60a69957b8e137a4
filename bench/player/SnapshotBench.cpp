// The snapshot of a 1920x1080 picture on show (the copy out of the frame ring, the JPEG at
// quality 80 and the file) beside libjpeg-turbo encoding the same picture 4:4:4 at quality 80
// (planar input, float DCT) and writing the file, in the same run. Prints both times and the
// ratio libjpeg-turbo / snapshot (the goal: at least 0.5).
//
//   snapshot_bench [picture.yuv]   a raw yuv420p 1920x1080 file; the built-in one by default

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchSupport.h"
#include "bench/LibjpegPeer.h"
#include "player/AVPlayer.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kQuality = 80;

// libjpeg-turbo's 4:4:4 file of the picture (chroma enlarged beforehand, outside the timing).
void EncodeWithLibjpeg(const std::vector<uint8_t> planes[3], const std::string &path) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&info, file);
    const uint8_t *sources[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    bench::CompressPlanes(info, sources, kWidth, kHeight, kQuality, true);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// The median of at least 10 runs (up to 100 within 3 s) after one warm-up, in seconds.
double MedianSeconds(const std::function<void()> &run) {
    return bench::MedianSeconds(run, 1, 10, 100, std::chrono::seconds(3));
}

}  // namespace

int main(int argc, char **argv) {
    const std::string source =
        argc > 1 ? argv[1] : std::string(SNAPSHOT_BENCH_DIR) + "/snapshot_bench_1920x1080.yuv";
    std::ifstream in(source, std::ios::binary);
    std::vector<uint8_t> yuv((std::istreambuf_iterator<char>(in)), {});
    const size_t luma = size_t(kWidth) * kHeight;
    if (yuv.size() < luma * 3 / 2) {
        std::fprintf(stderr, "cannot read %s\n", source.c_str());
        return 1;
    }
    // A player whose renderer has no display: the ring holds the picture, nothing is drawn.
    PlayerSeams seams;
    seams.makeRenderer = [](DisplayMode, HWND, int, int) {
        return std::make_unique<CVideoRenderer>();
    };
    CAVPlayer player(seams);
    player.Play(kDisplayModeWindow, 0xE0000001);
    player.Pause(1);
    uint8_t *planes[3] = {yuv.data(), yuv.data() + luma, yuv.data() + luma * 5 / 4};
    const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
    player.CheckDisplay(kWidth, kHeight);
    if (player.PutPicture(planes, strides, kWidth, kHeight) != 0 || player.ShowNextPicture() != 0) {
        std::fprintf(stderr, "the picture did not go on show\n");
        return 1;
    }
    std::vector<uint8_t> full[3];
    full[0].assign(yuv.begin(), yuv.begin() + luma);
    for (int c = 1; c < 3; ++c)
        full[c] = bench::EnlargeChroma(planes[c], kWidth, kHeight);
    const std::string ours = "/tmp/snapshot_bench_" + std::to_string(getpid()) + ".jpg";
    const std::string peer = "/tmp/snapshot_bench_peer_" + std::to_string(getpid()) + ".jpg";
    int failures = 0;
    const double snapshot = MedianSeconds([&] { failures += player.Snapshot(ours.c_str()) != 0; });
    const double libjpeg = MedianSeconds([&] { EncodeWithLibjpeg(full, peer); });
    std::remove(ours.c_str());
    std::remove(peer.c_str());
    std::printf("snapshot of 1920x1080 on show (copy + JPEG q80 + file): %.2f ms%s\n",
                snapshot * 1000, failures ? " (FAILED)" : "");
    std::printf("libjpeg-turbo 4:4:4 float q80 + file:                  %.2f ms\n", libjpeg * 1000);
    std::printf("ratio libjpeg-turbo / snapshot: %.2f (goal >= 0.5)\n", libjpeg / snapshot);
    return failures ? 1 : 0;
}
