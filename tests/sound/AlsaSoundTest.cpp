// End to end through ALSA, without a sound card: the test's own ALSA configuration routes the
// default playback device to a file and the default capture device from a file.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SoundPatterns.h"
#include "sound/SoundInput.h"
#include "sound/SoundOutput.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WaitFor(const std::function<bool()> &done) {
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class AlsaSoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/qk-alsa-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        played_ = dir_ + "/played.raw";
        source_ = dir_ + "/source.raw";
        sourceBytes_ = Pattern(3 * 16000, 77);
        std::ofstream(source_, std::ios::binary)
            .write(reinterpret_cast<const char *>(sourceBytes_.data()),
                   std::streamsize(sourceBytes_.size()));
        const std::string config = dir_ + "/asoundrc";
        std::ofstream(config)
            << "pcm.!default {\n"
               "  type asym\n"
               "  playback.pcm { type file slave.pcm \"null\" format \"raw\" file \""
            << played_
            << "\" }\n"
               "  capture.pcm { type file slave.pcm \"null\" format \"raw\" file \""
            << dir_ << "/captured-copy.raw\" infile \"" << source_
            << "\" }\n"
               "}\n";
        // The system configuration first (it defines the plugins), ours after it.
        const std::string path = std::string(snd_config_topdir()) + "/alsa.conf:" + config;
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static std::string dir_, played_, source_;
    static std::vector<uint8_t> sourceBytes_;
};

std::string AlsaSoundTest::dir_, AlsaSoundTest::played_, AlsaSoundTest::source_;
std::vector<uint8_t> AlsaSoundTest::sourceBytes_;

TEST_F(AlsaSoundTest, PlayedFileHoldsExactlyThePushedSoundBetweenSilences) {
    auto output = CSoundOutput::Create();
    ASSERT_EQ(output->CreatePlayer(40), 0);
    // All the sound is queued before playback starts: a push that meets a read of the refill
    // thread is dropped by design, which is not what this test is about.
    std::vector<uint8_t> pushed;
    for (uint32_t i = 0; i < 20; ++i) {
        auto block = Pattern(640, i + 1);
        pushed.insert(pushed.end(), block.begin(), block.end());
        ASSERT_EQ(output->Player()->Queue().Push(block.data(), 640), 0);
    }
    uint8_t none = 0;
    ASSERT_EQ(output->Player()->Push(&none, 0), 1);
    // Leading silence, the sound, then at least two blocks of silence.
    auto soundIn = [&](const std::vector<uint8_t> &file, size_t &start) {
        start = 0;
        while (start < file.size() && file[start] == 0)
            ++start;
        start &= ~size_t(1);
        return file.size() >= start + pushed.size() + 1280;
    };
    size_t start = 0;
    EXPECT_TRUE(WaitFor([&] { return soundIn(ReadFile(played_), start); }));
    output->Destroy();

    auto file = ReadFile(played_);
    ASSERT_TRUE(soundIn(file, start));
    EXPECT_GE(start, 640u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + start, file.begin() + start + pushed.size()),
              pushed);
    const std::vector<uint8_t> after(file.begin() + start + pushed.size(), file.end());
    EXPECT_EQ(after, std::vector<uint8_t>(after.size(), 0));
}

int QK_CALL Collect(const uint8_t *data, int length, void *user) {
    auto *blocks = static_cast<std::pair<std::mutex, std::vector<std::vector<uint8_t>>> *>(user);
    std::lock_guard<std::mutex> lock(blocks->first);
    blocks->second.emplace_back(data, data + length);
    return 0;
}

TEST_F(AlsaSoundTest, CaptureDeliversTheFileIn40msBlocks) {
    std::pair<std::mutex, std::vector<std::vector<uint8_t>>> blocks;
    CSoundInput input;
    ASSERT_EQ(input.Open(8000, 16, 1), 0);
    input.SetDataCallback(&Collect, &blocks);
    ASSERT_EQ(input.Start(), 0);
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(blocks.first);
        return blocks.second.size() >= 25;
    }));
    EXPECT_EQ(input.Capture()->Stop(), 0);

    std::vector<uint8_t> captured;
    for (const auto &block : blocks.second) {
        EXPECT_EQ(block.size() % 640, 0u);
        captured.insert(captured.end(), block.begin(), block.end());
    }
    ASSERT_GE(captured.size(), 25 * 640u);
    ASSERT_LE(captured.size(), sourceBytes_.size());
    EXPECT_EQ(captured,
              std::vector<uint8_t>(sourceBytes_.begin(), sourceBytes_.begin() + captured.size()));
}

}  // namespace
