// Megapixels per second of the JPEG writer on 1920x1080 pictures at quality 80, one thread,
// beside libjpeg-turbo in the same run: its 4:4:4 float-DCT path (the same work: full-size
// chroma, float AAN DCT, standard tables) and its default 4:2:0 path (integer DCT, chroma at
// quarter size). libjpeg-turbo gets planar input (raw data), so it converts no colours.
//
//   jpeg_bench [picture.yuv ...]   raw yuv420p 1920x1080 files; the built-in ones by default

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/LibjpegPeer.h"
#include "codecs/jpeg/JpegWriter.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kQuality = 80;

struct Planes {
    std::vector<uint8_t> y, u, v;       // 4:2:0
    std::vector<uint8_t> fullU, fullV;  // chroma enlarged 2x2, for the 4:4:4 path
};

bool Load(const std::string &path, Planes &planes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    const size_t luma = static_cast<size_t>(kWidth) * kHeight;
    if (bytes.size() < luma * 3 / 2)
        return false;
    planes.y.assign(bytes.begin(), bytes.begin() + luma);
    planes.u.assign(bytes.begin() + luma, bytes.begin() + luma * 5 / 4);
    planes.v.assign(bytes.begin() + luma * 5 / 4, bytes.begin() + luma * 3 / 2);
    planes.fullU = bench::EnlargeChroma(planes.u.data(), kWidth, kHeight);
    planes.fullV = bench::EnlargeChroma(planes.v.data(), kWidth, kHeight);
    return true;
}

// libjpeg-turbo from planes: 1x1 sampling with the float DCT, or its defaults (2x2, integer DCT).
size_t EncodeLibjpeg(const Planes &planes, bool float444, std::vector<uint8_t> &out) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *buffer = out.data();
    unsigned long size = out.size();
    jpeg_mem_dest(&info, &buffer, &size);
    const uint8_t *sources[3] = {planes.y.data(), float444 ? planes.fullU.data() : planes.u.data(),
                                 float444 ? planes.fullV.data() : planes.v.data()};
    bench::CompressPlanes(info, sources, kWidth, kHeight, kQuality, float444);
    jpeg_destroy_compress(&info);
    if (buffer != out.data()) {  // grew: not expected with the buffer we give
        free(buffer);
        return 0;
    }
    return size;
}

// Median time of repeated runs, in seconds, after two warm-up runs.
double Time(const std::function<size_t()> &run, size_t &bytes) {
    bytes = run();
    return bench::MedianSeconds([&] { run(); }, 1, 15, 200, std::chrono::seconds(2));
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i)
        paths.emplace_back(argv[i]);
    if (paths.empty())
        paths = {JPEG_BENCH_DIR "/jpeg_bench_pattern_1920x1080.yuv",
                 JPEG_BENCH_DIR "/jpeg_bench_noisy_1920x1080.yuv"};

    const double megapixels = kWidth * kHeight / 1e6;
    std::printf("JPEG writer, %dx%d, quality %d, one thread (median of repeated runs)\n", kWidth,
                kHeight, kQuality);
    for (const std::string &path : paths) {
        Planes planes;
        if (!Load(path, planes)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        std::vector<uint8_t> out(JpegMaxEncodedSize(kWidth, kHeight));
        size_t oursBytes = 0, floatBytes = 0, defaultBytes = 0;
        const double ours = Time(
            [&] {
                int length = 0;
                EncodeYuvToJpeg(&length, kWidth, planes.y.data(), planes.u.data(), planes.v.data(),
                                kWidth, kHeight, kQuality, out.data(), out.size());
                return static_cast<size_t>(length);
            },
            oursBytes);
        const double float444 = Time([&] { return EncodeLibjpeg(planes, true, out); }, floatBytes);
        const double default420 =
            Time([&] { return EncodeLibjpeg(planes, false, out); }, defaultBytes);

        std::printf("\n%s\n", path.c_str());
        std::printf("  %-34s %7.1f MP/s %6.2f ms %8zu bytes\n", "qkplayer (4:4:4, float DCT)",
                    megapixels / ours, ours * 1e3, oursBytes);
        std::printf("  %-34s %7.1f MP/s %6.2f ms %8zu bytes\n", "libjpeg-turbo 4:4:4 float DCT",
                    megapixels / float444, float444 * 1e3, floatBytes);
        std::printf("  %-34s %7.1f MP/s %6.2f ms %8zu bytes\n", "libjpeg-turbo default 4:2:0",
                    megapixels / default420, default420 * 1e3, defaultBytes);
        const double ratio = float444 / ours;
        std::printf("  ratio to libjpeg-turbo 4:4:4 float: %.2f (goal >= 0.50: %s)\n", ratio,
                    ratio >= 0.5 ? "met" : "NOT met");
        std::printf("  ratio to libjpeg-turbo default 4:2:0: %.2f\n", default420 / ours);
    }
    return 0;
}
