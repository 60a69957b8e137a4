/*
 * Builds test pictures, runs them through the writer under test, and uses libjpeg-turbo to decode
 * its files, read their coefficients or make a reference file. Each libjpeg call sequence sits in
 * a static function that returns false on error, wrapped by a public function that owns the
 * buffers. Errors come back by longjmp through a shared error manager, which also keeps the first
 * warning. The remaining helpers work on the bytes directly: they walk the header segments, check
 * the stuffing and measure the difference between two planes.
 */
#include "JpegOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

#include "codecs/jpeg/JpegWriter.h"

// A missing file reads as zero bytes and so takes the same path as a short one: a non-fatal
// failure is recorded and an empty picture of size 0 returned. Bytes beyond the first frame are
// ignored.
YuvPicture YuvPicture::Load(const std::string &path, int width, int height) {
    YuvPicture picture;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // A quarter of the luma size matches the chroma plane just for even sizes: 64 x 64 gives 4096
    // and 1024.
    const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
    if (bytes.size() < luma + 2 * chroma) {
        ADD_FAILURE() << "fixture " << path << " is missing or short";
        return picture;
    }
    picture.width = width;
    picture.height = height;
    picture.stride = width;
    picture.y.assign(bytes.begin(), bytes.begin() + luma);
    picture.u.assign(bytes.begin() + luma, bytes.begin() + luma + chroma);
    picture.v.assign(bytes.begin() + luma + chroma, bytes.begin() + luma + 2 * chroma);
    return picture;
}

YuvPicture YuvPicture::Flat(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
    YuvPicture picture;
    picture.width = width;
    picture.height = height;
    picture.stride = width;
    // Halves round down, so a 5 x 3 picture has 2 x 1 chroma samples, and a width or height of 1
    // leaves the chroma empty.
    const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
    picture.y.assign(static_cast<size_t>(width) * height, y);
    picture.u.assign(chroma, u);
    picture.v.assign(chroma, v);
    return picture;
}

std::vector<uint8_t> YuvPicture::FullChroma(const std::vector<uint8_t> &plane) const {
    const int columns = stride / 2, rows = height / 2;
    std::vector<uint8_t> full(static_cast<size_t>(width) * height, 128);
    // Without chroma samples there is nothing to repeat, and the clamp below would give index -1;
    // neutral 128 is returned instead.
    if (columns == 0 || rows == 0)
        return full;
    // Each chroma sample covers 2 x 2 pixels. The clamp matters for odd sizes: at width 5 there
    // are 2 columns, so x = 4 gives 2 and is brought back to 1.
    for (int yy = 0; yy < height; ++yy)
        for (int xx = 0; xx < width; ++xx)
            full[static_cast<size_t>(yy) * width + xx] =
                plane[static_cast<size_t>(std::min(yy / 2, rows - 1)) * columns +
                      std::min(xx / 2, columns - 1)];
    return full;
}

std::vector<uint8_t> EncodeWithWriter(const YuvPicture &picture, int quality) {
    std::vector<uint8_t> output(JpegMaxEncodedSize(picture.width, picture.height));
    // Starts at -1 so that a writer that leaves the length unset fails the check below.
    int length = -1;
    const int result = EncodeYuvToJpeg(&length, picture.stride, picture.y.data(), picture.u.data(),
                                       picture.v.data(), picture.width, picture.height, quality,
                                       output.data(), output.size());
    EXPECT_EQ(result, 0);
    EXPECT_GT(length, 0);
    // The expectations above do not stop the function, so a negative length is raised to 0 before
    // the cast would turn it into a huge size.
    output.resize(static_cast<size_t>(std::max(length, 0)));
    return output;
}

namespace {

struct ErrorManager {
    // Has to stay the first member: libjpeg holds a pointer to this base, and the callbacks cast
    // it back to the whole ErrorManager.
    jpeg_error_mgr base;
    jmp_buf jump;
    std::string message;
};

// libjpeg requires that this callback does not return, so it jumps back to the setjmp of the
// running function. The error text replaces any warning recorded earlier.
void ErrorExit(j_common_ptr info) {
    auto *manager = reinterpret_cast<ErrorManager *>(info->err);
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    manager->message = text;
    longjmp(manager->jump, 1);
}

void RecordMessage(j_common_ptr info, int level) {
    auto *manager = reinterpret_cast<ErrorManager *>(info->err);
    // Warnings have a negative level; zero and above are trace messages, which are dropped.
    if (level >= 0)
        return;
    if (manager->message.empty()) {
        char text[JMSG_LENGTH_MAX];
        info->err->format_message(info, text);
        manager->message = text;
    }
    // The default handler would count warnings; since this one replaces it, it has to keep the
    // count that the callers report.
    info->err->num_warnings++;
}

void InstallErrorManager(ErrorManager &manager) {
    // Fills in the whole table and clears the warning count, so it must run before the two
    // handlers are replaced.
    jpeg_std_error(&manager.base);
    manager.base.error_exit = ErrorExit;
    manager.base.emit_message = RecordMessage;
}

}  // namespace

// libjpeg reports errors by longjmp, so the functions that call it construct no object after
// setjmp: their buffers come from the caller.
static bool Decode(const std::vector<uint8_t> &file, DecodedJpeg &out, std::vector<uint8_t> &line) {
    jpeg_decompress_struct info;
    ErrorManager manager;
    InstallErrorManager(manager);
    // Set before the decompressor is created, because creation already reports its errors through
    // it.
    info.err = &manager.base;
    // Returns 0 when first called and nonzero when ErrorExit jumps here, so this branch is the
    // common error exit for all the calls below.
    if (setjmp(manager.jump)) {
        out.message = manager.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // The library reads straight from the vector without copying it, so the file must outlive the
    // decompression.
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    // Reading the header picks a default output colour space, so this must come after it and
    // before the start. It keeps the decoded Y, Cb and Cr samples instead of converting them to
    // RGB.
    info.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&info);
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    line.resize(static_cast<size_t>(out.width) * 3);
    for (auto &plane : out.planes)
        plane.resize(static_cast<size_t>(out.width) * out.height);
    while (info.output_scanline < info.output_height) {
        // Taken before the read, which advances output_scanline.
        const size_t row = info.output_scanline;
        JSAMPROW rows[1] = {line.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.planes[c][row * out.width + x] = line[3 * x + c];
    }
    jpeg_finish_decompress(&info);
    // Read after finishing, since the end of the file can still raise warnings. A decode with
    // warnings counts as a success, which is why tests check the count as well.
    out.warnings = static_cast<int>(manager.base.num_warnings);
    out.message = manager.message;
    jpeg_destroy_decompress(&info);
    return true;
}

DecodedJpeg DecodeWithLibjpeg(const std::vector<uint8_t> &file) {
    DecodedJpeg out;
    std::vector<uint8_t> line;
    out.ok = Decode(file, out, line);
    return out;
}

static bool ReadCoefficients(const std::vector<uint8_t> &file, JpegCoefficients &out) {
    jpeg_decompress_struct info;
    ErrorManager manager;
    InstallErrorManager(manager);
    info.err = &manager.base;
    if (setjmp(manager.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    // Entropy-decodes the whole file without dequantising or transforming, so the values are
    // exactly those coded. The arrays belong to the decompressor and must be copied out before it
    // is destroyed.
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&info);
    for (int c = 0; c < info.num_components && c < 3; ++c) {
        const jpeg_component_info &component = info.comp_info[c];
        out.blockColumns[c] = static_cast<int>(component.width_in_blocks);
        out.blockRows[c] = static_cast<int>(component.height_in_blocks);
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            // Fetches one block row at a time, read-only. Appending row by row, left to right,
            // gives the raster order, so block n of a component starts at 64 * n.
            JBLOCKARRAY blocks = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info),
                                                              arrays[c], row, 1, FALSE);
            for (JDIMENSION b = 0; b < component.width_in_blocks; ++b)
                out.component[c].insert(out.component[c].end(), blocks[0][b],
                                        blocks[0][b] + DCTSIZE2);
        }
    }
    jpeg_finish_decompress(&info);
    out.warnings = static_cast<int>(manager.base.num_warnings);
    jpeg_destroy_decompress(&info);
    return true;
}

JpegCoefficients ReadCoefficientsWithLibjpeg(const std::vector<uint8_t> &file) {
    JpegCoefficients out;
    out.ok = ReadCoefficients(file, out);
    return out;
}

static bool EncodeFloat444(int width, int height, const std::vector<uint8_t> planes[3], int quality,
                           unsigned char **buffer, unsigned long *size,
                           std::vector<uint8_t> &line) {
    jpeg_compress_struct info;
    ErrorManager manager;
    InstallErrorManager(manager);
    info.err = &manager.base;
    if (setjmp(manager.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // The buffer pointer and size live in the caller, which picks up the finished file from them
    // after this function returns.
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    // Must be set before the defaults, which choose the colour space of the file from it.
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    // The defaults halve the chroma in both directions for YCbCr; factors of 1 keep all three
    // components at full size.
    for (int c = 0; c < 3; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&info, TRUE);
    line.resize(static_cast<size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        const size_t row = info.next_scanline;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                line[3 * x + c] = planes[c][row * width + x];
        JSAMPROW rows[1] = {line.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Writes out the remaining data and EOI and sets the final buffer and size, so the caller
    // cannot use them earlier.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

std::vector<uint8_t> EncodeFloat444WithLibjpeg(int width, int height,
                                               const std::vector<uint8_t> planes[3], int quality) {
    // A null buffer makes libjpeg allocate one with malloc and enlarge it as needed, hence the
    // plain free after the copy.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> file, line;
    if (EncodeFloat444(width, height, planes, quality, &buffer, &size, line))
        file.assign(buffer, buffer + size);
    free(buffer);
    EXPECT_FALSE(file.empty()) << "libjpeg-turbo failed to encode";
    return file;
}

std::vector<std::vector<uint8_t>> Segments(const std::vector<uint8_t> &file, uint8_t marker) {
    std::vector<std::vector<uint8_t>> found;
    size_t i = 2;  // after SOI
    // Four bytes are needed for the marker and its length; anything that does not start with 0xFF
    // ends the walk.
    while (i + 4 <= file.size() && file[i] == 0xFF) {
        const uint8_t type = file[i + 1];
        // The big-endian length counts its own two bytes but not the marker. A table at offset 20
        // with length 67 has its payload in 24..88, and the next segment starts at 89.
        const size_t length = static_cast<size_t>(file[i + 2]) << 8 | file[i + 3];
        if (i + 2 + length > file.size())
            break;
        if (type == marker)
            found.emplace_back(file.begin() + i + 4, file.begin() + i + 2 + length);
        // Entropy-coded data follows SOS and has no length to step over. The match is tested
        // first, so SOS itself can be asked for.
        if (type == 0xDA)
            break;
        i += 2 + length;
    }
    return found;
}

bool EntropyDataIsStuffed(const std::vector<uint8_t> &file) {
    constexpr size_t kEntropyStart = 623;
    // The size is tested first, so the last two bytes are known to exist when they are read.
    if (file.size() < kEntropyStart + 2 || file[file.size() - 2] != 0xFF || file.back() != 0xD9)
        return false;
    // Stops before EOI. A 0xFF as the last data byte is followed by the 0xFF of EOI, not by zero,
    // and so fails.
    for (size_t i = kEntropyStart; i < file.size() - 2; ++i) {
        if (file[i] == 0xFF) {
            if (file[i + 1] != 0x00)
                return false;
            // Steps over the stuffed zero, which belongs to the 0xFF before it.
            ++i;
        }
    }
    return true;
}

double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(std::max<size_t>(a.size(), 1));
    // Equal planes would divide by zero, so 99 dB stands for a perfect match; two empty planes
    // give it too. A difference of 1 in every sample has a mean square of 1 and gives about 48.1
    // dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
