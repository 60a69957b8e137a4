#pragma once

// libjpeg-turbo as the independent decoder and reference encoder of the JPEG writer's tests,
// and the test pictures.

#include <cstdint>
#include <string>
#include <vector>

// A 4:2:0 picture in three planes (chroma (width / 2) x (height / 2) at stride / 2).
struct YuvPicture {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> y, u, v;

    // Reads a raw yuv420p file (as ffmpeg writes it, chroma ceil(width / 2) wide) into planes of
    // the writer's layout; even sizes only.
    static YuvPicture Load(const std::string &path, int width, int height);
    static YuvPicture Flat(int width, int height, uint8_t y, uint8_t u, uint8_t v);
    // The full-size chroma the writer codes: sample (x, y) takes (x / 2, y / 2), clamped to the
    // plane.
    std::vector<uint8_t> FullChroma(const std::vector<uint8_t> &plane) const;
};

// Writes the picture with EncodeYuvToJpeg into an output of JpegMaxEncodedSize; fails the test on
// error.
std::vector<uint8_t> EncodeWithWriter(const YuvPicture &picture, int quality);

struct DecodedJpeg {
    bool ok = false;
    int warnings = 0;
    std::string message;  // the first error or warning
    int width = 0, height = 0;
    std::vector<uint8_t> planes[3];  // Y, Cb, Cr at full size (no colour conversion)
};
DecodedJpeg DecodeWithLibjpeg(const std::vector<uint8_t> &file);

// The quantised coefficients of each component, blocks in raster order, natural order in a block.
struct JpegCoefficients {
    bool ok = false;
    int warnings = 0;
    int blockColumns[3] = {}, blockRows[3] = {};
    std::vector<int16_t> component[3];
};
JpegCoefficients ReadCoefficientsWithLibjpeg(const std::vector<uint8_t> &file);

// libjpeg-turbo's own file of the same full-size Y, Cb, Cr samples: baseline, 1x1 sampling, its
// float DCT, jpeg_set_quality(quality, TRUE).
std::vector<uint8_t> EncodeFloat444WithLibjpeg(int width, int height,
                                               const std::vector<uint8_t> planes[3], int quality);

// The payload of the segments of a file with this marker (0xDB, 0xC4, 0xC0...), in file order,
// each without its marker and length; stops at SOS.
std::vector<std::vector<uint8_t>> Segments(const std::vector<uint8_t> &file, uint8_t marker);

// The file ends in EOI right after its entropy-coded data (from offset 623), in which every 0xFF
// is followed by a stuffed 0x00, so that no marker appears inside it.
bool EntropyDataIsStuffed(const std::vector<uint8_t> &file);

double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);
