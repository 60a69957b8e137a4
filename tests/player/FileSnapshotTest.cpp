// The decode channel's file snapshot on a scripted decoder: which frames it passes over, where
// it gives up, and the JPEG it writes (decoded back with libjpeg-turbo).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "../codecs/jpeg/JpegOracle.h"
#include "EngineTestSupport.h"
#include "player/DecodeChannel.h"

namespace {

using enginetest::DecoderLog;
using enginetest::ScriptFrame;

// A path that does not open gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class FileSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        enginetest::CurrentDecoderLog() = &log_;
        ASSERT_EQ(channel_.OpenFile("clip.avi"), 0);
        // The process id keeps test processes running at the same time from writing to one
        // another's file.
        jpg_ = testing::TempDir() + "qk_file_snapshot_" + std::to_string(getpid()) + ".jpg";
        // A file left by an earlier process with the same id would make the checks for a missing
        // file fail.
        std::remove(jpg_.c_str());
    }
    void TearDown() override {
        std::remove(jpg_.c_str());
        enginetest::CurrentDecoderLog() = nullptr;
    }
    // Appends to the script and never clears it, so a test that scripts several rounds has to
    // empty it between them.
    void Script(std::vector<ScriptFrame> frames) {
        for (ScriptFrame &f : frames)
            log_.script.push_back(std::move(f));
    }

    // Declared before channel_, so the log is destroyed after the channel.
    DecoderLog log_;
    CDecodeChannel channel_{nullptr, &enginetest::MakeScriptedHandle};
    std::string jpg_;
};

// A picture whose Y ramps and whose U and V planes differ, of an odd size.
ScriptFrame RampPicture(int width, int height) {
    ScriptFrame f = enginetest::Picture(width, height);
    // Chroma halves round down: 33x17 gives 561 luma bytes and 16 * 8 = 128 for each chroma plane.
    const size_t luma = size_t(width) * height, chroma = size_t(width / 2) * (height / 2);
    // The ramp stays within a byte: at width 33 it runs from 16 to 16 + 32 * 200 / 33 = 209.
    for (size_t i = 0; i < luma; ++i)
        f.bytes[i] = uint8_t(16 + (i % width) * 200 / width);
    std::fill(f.bytes.begin() + luma, f.bytes.begin() + luma + chroma, 90);  // U
    std::fill(f.bytes.begin() + luma + chroma, f.bytes.end(), 170);          // V
    return f;
}

TEST_F(FileSnapshotTest, PassesOverSoundToThePicture) {
    Script({enginetest::Pcm(640), enginetest::Pcm(640), RampPicture(33, 17)});
    ASSERT_EQ(channel_.SnapshotFromFile(jpg_.c_str(), 7, 90), 0);
    EXPECT_EQ(log_.seeks, std::vector<int>{7});
    DecodedJpeg jpeg = DecodeWithLibjpeg(ReadFile(jpg_));
    ASSERT_TRUE(jpeg.ok) << jpeg.message;
    EXPECT_EQ(jpeg.width, 33);
    EXPECT_EQ(jpeg.height, 17);
    // U stays U and V stays V (Cb is JPEG's component 1).
    EXPECT_NEAR(jpeg.planes[1][0], 90, 3);
    // The planes hold 90 and 170, so the tolerance of 3 allows for JPEG loss but still shows a
    // swap.
    EXPECT_NEAR(jpeg.planes[2][0], 170, 3);
}

TEST_F(FileSnapshotTest, GivesMinusOneWithoutAFileForAnyOtherFirstFrame) {
    const int kinds[] = {FRAME_KIND_END_OF_FILE, FRAME_KIND_CONNECTION_RESET, FRAME_KIND_RAW_VIDEO};
    for (int kind : kinds) {
        log_.script.clear();
        // The picture after the stopping frame would produce a file if the search went on past
        // that frame.
        Script({enginetest::Pcm(320), enginetest::OfKind(kind), RampPicture(16, 16)});
        EXPECT_EQ(channel_.SnapshotFromFile(jpg_.c_str(), 0, 80), -1) << kind;
        EXPECT_FALSE(Exists(jpg_)) << kind;
    }
}

// Nothing is scripted, so only the read limit can end the search.
TEST_F(FileSnapshotTest, EndlessEmptyReadsAreBounded) {
    EXPECT_EQ(channel_.SnapshotFromFile(jpg_.c_str(), 0, 80), -1);
    EXPECT_EQ(log_.reads.load(), CDecodeChannel::kSnapshotReadLimit);
    EXPECT_FALSE(Exists(jpg_));
}

TEST_F(FileSnapshotTest, AFileThatDoesNotOpenGivesMinusOne) {
    Script({RampPicture(16, 16)});
    EXPECT_EQ(channel_.SnapshotFromFile("/nonexistent-folder/x.jpg", 0, 80), -1);
    // Counted before the call with a null path, so the count covers the first call alone.
    EXPECT_EQ(log_.reads.load(), 1);  // the picture was read first
    EXPECT_EQ(channel_.SnapshotFromFile(nullptr, 0, 80), -1);
}

TEST(CopyFramePlanes, PacksYThenVThenUWithoutTheStrideGaps) {
    // Each luma row has 8 - 5 = 3 bytes of 0xEE padding, which must not reach the output.
    const int w = 5, h = 3, ys = 8, cs = 4;
    std::vector<uint8_t> y(ys * h, 0xEE), u(cs * 1, 0xEE), v(cs * 1, 0xEE);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            y[r * ys + c] = uint8_t(r * 10 + c);
    u[0] = 101, u[1] = 102, v[0] = 201, v[1] = 202;
    uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {ys, cs, cs};
    std::vector<uint8_t> out(Yv12Layout(w, h).BufferSize(), 0);
    CDecodeChannel::CopyFramePlanes(out.data(), planes, strides, w, h);
    // 15 luma bytes, then two of V and two of U (5 / 2 by 3 / 2 is 2x1). The last three of the 22
    // bytes keep their initial zero, so a write past the planes would show.
    const std::vector<uint8_t> expected = {0,  1,  2,  3,  4,   10,  11,  12,  13, 14, 20,
                                           21, 22, 23, 24, 201, 202, 101, 102, 0,  0,  0};
    EXPECT_EQ(out, expected);
}

}  // namespace
