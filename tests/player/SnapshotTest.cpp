// The snapshot of the picture on show: decoded back with libjpeg-turbo and compared with the
// picture the player showed, for a camera size, an odd size and the smallest block.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "../codecs/jpeg/JpegOracle.h"
#include "EngineTestSupport.h"
#include "player/AVPlayer.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace enginetest {
namespace {

// Drives a CAVPlayer built on recording seams and checks the JPEG its Snapshot writes. Show puts a
// made picture into the paused player, either as a copied frame or by reference to an FFmpeg
// frame, and steps once so that it is on show. The tests then take the snapshot, decode it with
// libjpeg and measure it plane by plane against the bytes kept from the made picture. The fixture
// opens the stream first and removes its own folder at the end; the other cases cover a snapshot
// with no picture and files that cannot be written.
constexpr HWND kWindow = 0x4321;

// A picture with detail in every plane: Y a diagonal ramp, U and V ramps of their own.
ScriptFrame DetailedPicture(int width, int height) {
    // The ramps keep inside the 8-bit range: at 704x576 Y runs from 40 to 40 + 1278 * 160 / 1280 =
    // 199, U from 60 to 159 and V from 190 down to 91.
    ScriptFrame f = Picture(width, height);
    const Yv12Layout layout(width, height);
    uint8_t *y = f.bytes.data(), *u = y + layout.LumaSize(), *v = u + layout.ChromaSize();
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            y[r * width + c] = uint8_t(40 + (r + c) * 160 / (width + height));
    for (int r = 0; r < height / 2; ++r)
        for (int c = 0; c < width / 2; ++c) {
            u[r * (width / 2) + c] = uint8_t(60 + c * 100 / std::max(1, width / 2));
            v[r * (width / 2) + c] = uint8_t(190 - r * 100 / std::max(1, height / 2));
        }
    return f;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the player is made and cleared after it is destroyed, so the log pointer is
        // valid for the player's whole life.
        CurrentDecoderLog() = &decoderLog_;
        player_ = std::make_unique<CAVPlayer>(RecordingSeams(output_));
        StreamFrameInfo info{};
        info.videoCode = 96;
        ASSERT_EQ(player_->OpenStream(&info), 0);
        // The process id keeps test processes running side by side apart. The folder is not made
        // here, because the first test checks that Snapshot makes it.
        dir_ = testing::TempDir() + "qk_snap_" + std::to_string(getpid()) + "/";
    }
    void TearDown() override {
        player_.reset();
        CurrentDecoderLog() = nullptr;
        EXPECT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
    }
    // Puts the picture on show: playing paused, offered (or put by reference to a decoder's
    // frame holding it with rows padded as FFmpeg pads them), then one single step.
    void Show(ScriptFrame f, bool byReference = false) {
        ASSERT_EQ(player_->Play(0, kWindow), 0);
        player_->Pause(1);
        CodecFrame frame;
        ToCodecFrame(f, frame);
        if (!byReference) {
            ASSERT_EQ(player_->OnStreamFrame(&frame), 0);
        } else {
            BasicCodec::FramePtr decoded(av_frame_alloc());
            decoded->format = AV_PIX_FMT_YUV420P;
            decoded->width = f.width;
            decoded->height = f.height;
            // Format and size must be set before this call, which sizes the planes from them. It
            // also chooses the row strides, hence the copy row by row below.
            ASSERT_EQ(av_frame_get_buffer(decoded.get(), 0), 0);
            const int widths[3] = {f.width, f.width / 2, f.width / 2};
            const int rows[3] = {f.height, f.height / 2, f.height / 2};
            for (int p = 0; p < 3; ++p)
                for (int r = 0; r < rows[p]; ++r)
                    std::memcpy(decoded->data[p] + r * decoded->linesize[p],
                                frame.planes[p] + r * frame.strides[p], size_t(widths[p]));
            player_->CheckDisplay(f.width, f.height);
            // The local frame is freed at the end of this block, before the step below shows the
            // picture, so the player has to hold a reference of its own.
            ASSERT_EQ(player_->PutPicture(decoded->data, decoded->linesize, f.width, f.height,
                                          decoded.get()),
                      0);
        }
        ASSERT_EQ(player_->ShowNextPicture(), 0);
    }

    DecoderLog decoderLog_;
    OutputLog output_;
    std::unique_ptr<CAVPlayer> player_;
    std::string dir_;
};

TEST_F(SnapshotTest, BeforeAnyPictureMakesTheFoldersAndGivesMinusOne) {
    const std::string path = dir_ + "a/b/shot.jpg";
    EXPECT_EQ(player_->Snapshot(path.c_str()), -1);
    struct stat st {};
    EXPECT_EQ(stat((dir_ + "a/b").c_str(), &st), 0);
    EXPECT_NE(stat(path.c_str(), &st), 0);
    EXPECT_EQ(player_->Snapshot(nullptr), -1);
}

// Copied pictures, and pictures held by reference to a decoder's frame.
TEST_F(SnapshotTest, TheShownPictureDecodesBackCloseToIt) {
    const struct {
        int width, height;
        bool byReference;
    } sizes[] = {
        {704, 576, false}, {704, 576, true}, {37, 21, false}, {37, 21, true}, {16, 16, false}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                     (size.byReference ? " by reference" : ""));
        ScriptFrame picture = DetailedPicture(size.width, size.height);
        // Copied here because the picture is moved into Show.
        const std::vector<uint8_t> original = picture.bytes;
        Show(std::move(picture), size.byReference);
        const std::string path = dir_ + "shot.jpg";
        ASSERT_EQ(player_->Snapshot(path.c_str()), 0);
        const DecodedJpeg jpeg = DecodeWithLibjpeg(ReadFile(path));
        ASSERT_TRUE(jpeg.ok) << jpeg.message;
        ASSERT_EQ(jpeg.width, size.width);
        ASSERT_EQ(jpeg.height, size.height);
        // Y against the picture's Y; Cb and Cr against its U and V, enlarged as the writer does.
        const Yv12Layout layout(size.width, size.height);
        const std::vector<uint8_t> y(original.begin(), original.begin() + layout.LumaSize());
        // For 8-bit samples 35 dB is a mean squared error of about 20.6, or some 4.5 levels.
        EXPECT_GT(Psnr(jpeg.planes[0], y), 35.0);
        std::vector<uint8_t> fullU(y.size()), fullV(y.size());
        const int cw = std::max(1, layout.ChromaWidth()), ch = std::max(1, layout.ChromaHeight());
        for (int r = 0; r < size.height; ++r)
            for (int c = 0; c < size.width; ++c) {
                // Each chroma sample covers two columns and two rows, and an odd last one repeats
                // its neighbour: at 37 wide with 18 chroma columns, column 36 asks for 18 and gets
                // 17.
                const size_t i = size_t(std::min(r / 2, ch - 1)) * layout.ChromaWidth() +
                                 std::min(c / 2, cw - 1);
                fullU[size_t(r) * size.width + c] = original[layout.LumaSize() + i];
                fullV[size_t(r) * size.width + c] =
                    original[layout.LumaSize() + layout.ChromaSize() + i];
            }
        EXPECT_GT(Psnr(jpeg.planes[1], fullU), 35.0);
        EXPECT_GT(Psnr(jpeg.planes[2], fullV), 35.0);
        player_->Stop();
    }
}

TEST_F(SnapshotTest, AFileThatCannotBeWrittenWholeGivesMinusOne) {
    // A picture must be on show first, since without one Snapshot gives -1 anyway.
    Show(DetailedPicture(64, 48));
    // Opening /dev/full succeeds and writing to it fails for lack of space, so this reaches the
    // write error; the /proc path fails earlier, as no folder can be made there.
    ASSERT_EQ(
        std::system(("mkdir -p " + dir_ + " && ln -s /dev/full " + dir_ + "full.jpg").c_str()), 0);
    EXPECT_EQ(player_->Snapshot((dir_ + "full.jpg").c_str()), -1);
    EXPECT_EQ(player_->Snapshot("/proc/no-such-dir/x.jpg"), -1);
}

}  // namespace
}  // namespace enginetest
