// End to end through ALSA, without a sound card: the test's own ALSA configuration routes the
// default playback device to a file and the default capture device from a file; for the devices
// that stall or are missing, a host process is run with a configuration that routes them so.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SoundPatterns.h"
#include "platform/SoundBackend.h"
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

// An open that blocks inside ALSA (its file a FIFO nobody reads) and is given up on leaves the
// device busy while it stays blocked: a later open is told so, and a player tries again, instead
// of taking the device for missing for good. Once the blocked open ends, the device opens.
TEST(AlsaBlockedOpen, LeavesTheDeviceBusyUntilItEnds) {
    char pattern[] = "/tmp/qk-alsa-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, fifo = dir + "/played.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir + "/asoundrc") << "pcm.!default { type file slave.pcm \"null\" format "
                                        "\"raw\" file \""
                                     << fifo << "\" }\n";
    setenv("ALSA_CONFIG_PATH",
           (std::string(snd_config_topdir()) + "/alsa.conf:" + dir + "/asoundrc").c_str(), 1);
    auto mixer = std::make_shared<qk::SoundMixer>();
    std::unique_ptr<qk::PlaybackDriver> driver;
    std::stop_source givingUp;
    givingUp.request_stop();
    // A stop asked before the open: no open runs at all.
    EXPECT_EQ(qk::AlsaSoundBackend().OpenPlayback(mixer, driver, givingUp.get_token()),
              qk::DSERR_NODRIVER);
    std::stop_source closing;
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        closing.request_stop();
    });
    EXPECT_EQ(qk::AlsaSoundBackend().OpenPlayback(mixer, driver, closing.get_token()),
              qk::DSERR_NODRIVER);
    closer.join();
    EXPECT_EQ(qk::AlsaSoundBackend().OpenPlayback(mixer, driver, {}), qk::DSERR_ALLOCATED);
    // A reader lets the blocked open end (it closes what it opened); the next open succeeds.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(WaitFor(
        [&] { return qk::AlsaSoundBackend().OpenPlayback(mixer, driver, {}) == qk::DS_OK; }));
    driver.reset();
    close(reader);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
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

// ---- Devices that stall or are missing, seen from a host process ----

enum class Stall {
    // No card at all, as on a server: ALSA's own default names a card that does not exist.
    Missing,
    // Playback to a FIFO that nobody reads, capture from one that nobody writes: ALSA's file
    // plugin blocks in opening them.
    NobodyAtTheOtherEnd,
    // The reader of the playback FIFO stops after 100 bytes, the writer of the capture FIFO after
    // 100 bytes: ALSA blocks in writing and reading them.
    StopsAfter100Bytes,
};

struct StallCase {
    const char *name;
    Stall stall;
};

void PrintTo(const StallCase &c, std::ostream *os) { *os << c.name; }

class AlsaStalledDeviceTest : public ::testing::TestWithParam<StallCase> {};

struct Fd {
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
    int fd;
};

std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the host on the player fixture with ALSA configured by the system's configuration and
// `dir`/asoundrc, its output in `dir`/stdout and `dir`/stderr. Gives its process id, or -1.
pid_t StartHost(const std::string &dir) {
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("ALSA_CONFIG_PATH=", 0) != 0)
            environment.emplace_back(*e);
    environment.push_back("ALSA_CONFIG_PATH=" + std::string(snd_config_topdir()) +
                          "/alsa.conf:" + dir + "/asoundrc");
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string host = STALLED_DEVICE_HOST, file = CAMERA_AVI;
    char *argv[] = {host.data(), file.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir + "/stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    if (posix_spawn(&child, host.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Waits up to 30 s for the process to exit, then kills it. Gives whether it exited, and how.
bool WaitForExit(pid_t child, int &status) {
    for (int i = 0; i < 300; ++i) {
        if (waitpid(child, &status, WNOHANG) == child)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

TEST_P(AlsaStalledDeviceTest, TheHostClosesEverythingAndExitsWhileItsPicturesGoOn) {
    char pattern[] = "/tmp/qk-alsa-stall-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string played = dir + "/played.fifo", captured = dir + "/captured.fifo";
    ASSERT_EQ(mkfifo(played.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(captured.c_str(), 0600), 0);
    const Stall stall = GetParam().stall;
    {
        std::ofstream config(dir + "/asoundrc");
        if (stall == Stall::Missing)
            config << "defaults.ctl.card 31\ndefaults.pcm.card 31\n";
        else
            config << "pcm.!default {\n"
                      "  type asym\n"
                      "  playback.pcm { type file slave.pcm \"null\" format \"raw\" file \""
                   << played
                   << "\" }\n"
                      "  capture.pcm { type file slave.pcm \"null\" format \"raw\" file "
                      "\"/dev/null\" infile \""
                   << captured << "\" }\n}\n";
    }
    // The test's ends of the FIFOs, for the devices that stop: the playback FIFO's reader (its
    // pipe made small, so that it fills at once) takes 100 bytes, the capture FIFO gets 100.
    Fd reader(-1), writer(-1);
    if (stall == Stall::StopsAfter100Bytes) {
        reader.fd = open(played.c_str(), O_RDONLY | O_NONBLOCK);
        writer.fd = open(captured.c_str(), O_RDWR);
        ASSERT_GE(reader.fd, 0);
        ASSERT_GE(writer.fd, 0);
        ASSERT_GE(fcntl(reader.fd, F_SETPIPE_SZ, 4096), 0);
        const std::vector<uint8_t> sound = Pattern(100, 5);
        ASSERT_EQ(write(writer.fd, sound.data(), sound.size()), 100);
    }

    const pid_t child = StartHost(dir);
    ASSERT_GT(child, 0);
    std::atomic<bool> childEnded{false};
    size_t bytesRead = 0;
    std::thread reading([&] {
        uint8_t buffer[100];
        while (reader.fd >= 0 && bytesRead < sizeof buffer && !childEnded) {
            pollfd p{reader.fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = read(reader.fd, buffer, sizeof buffer - bytesRead);
            if (n > 0)
                bytesRead += size_t(n);
        }
    });
    // The time limit only catches a host that hangs in a close or cannot exit.
    int status = 0;
    const bool exited = WaitForExit(child, status);
    childEnded = true;
    reading.join();

    const std::string out = ReadText(dir + "/stdout"), err = ReadText(dir + "/stderr");
    SCOPED_TRACE("host's output:\n" + out + "host's standard error:\n" + err);
    EXPECT_TRUE(exited);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Every picture of the file (2 s at 25 a second) was decoded.
    EXPECT_NE(out.find("pictures 50, end of file 1"), std::string::npos);
    // No close waits for a stalled device longer than its bounded waits allow (an open of 2 s,
    // half a second for each thread), with room for a loaded machine.
    for (const char *close : {"capture close took ", "player close took "}) {
        const size_t at = out.find(close);
        if (at != std::string::npos) {
            EXPECT_LT(std::atoi(out.c_str() + at + std::string(close).size()), 5000) << close;
        }
    }
    EXPECT_NE(out.find("player close took "), std::string::npos);
    if (stall == Stall::Missing) {
        // One try of each device prints 8 lines here; ten tries of the playback device, 80.
        std::istringstream lines(err);
        int alsaLines = 0;
        for (std::string line; std::getline(lines, line);)
            alsaLines += line.rfind("ALSA lib", 0) == 0;
        EXPECT_GT(alsaLines, 0);
        EXPECT_LE(alsaLines, 24);
    }
    if (stall == Stall::StopsAfter100Bytes) {
        // Both devices opened and took or gave sound before they stopped.
        EXPECT_EQ(bytesRead, 100u);
        EXPECT_NE(out.find("capture started: 1"), std::string::npos);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, AlsaStalledDeviceTest,
    ::testing::Values(StallCase{"Missing", Stall::Missing},
                      StallCase{"NobodyAtTheOtherEnd", Stall::NobodyAtTheOtherEnd},
                      StallCase{"StopsAfter100Bytes", Stall::StopsAfter100Bytes}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
