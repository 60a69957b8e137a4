// The player's recordings on a decoder that logs its recording calls: when a start reaches the
// decoder, what a start refuses without touching it, the timers on a clock the test moves, and
// closing against a timer that is armed or firing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "platform/testing/ManualClock.h"
#include "player/AVPlayer.h"

namespace enginetest {
namespace {

struct RecordCall {
    int recording;  // 1 or 2
    bool start;
    std::string path;
    int fps;
    bool operator==(const RecordCall &o) const {
        return recording == o.recording && start == o.start && path == o.path && fps == o.fps;
    }
};

std::ostream &operator<<(std::ostream &os, const RecordCall &c) {
    return os << (c.start ? "start" : "stop") << c.recording << "(" << c.path << ", " << c.fps
              << ")";
}

// The recording calls of the decoders; starts refuse while one runs, as the decoder's do.
struct RecordLog {
    std::mutex mutex;
    std::vector<RecordCall> calls;
    int startResult = 0;
    int stopResult[2] = {0, 0};  // of a stop while the recording runs
    bool running[2] = {false, false};
    std::vector<RecordCall> Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

RecordLog *g_recordLog = nullptr;

class RecordLoggingDecode final : public BasicCodec::CBaseDecode {
public:
    explicit RecordLoggingDecode(CodecOpenParam *param) : CBaseDecode(param) {}
    int Open() override { return 1; }
    CodecFrame *ReadFrame(int) override { return nullptr; }
    int StartRecord(const char *path, int fps) override { return Start(0, path, fps); }
    int StopRecord() override { return Stop(0); }
    int StartRecordAnother(const char *path, int fps) override { return Start(1, path, fps); }
    int StopRecordAnother() override { return Stop(1); }

private:
    int Start(int i, const char *path, int fps) {
        std::lock_guard<std::mutex> lock(g_recordLog->mutex);
        g_recordLog->calls.push_back({i + 1, true, path, fps});
        if (g_recordLog->running[i])
            return -1;
        g_recordLog->running[i] = true;  // a refused start also occupies the recording
        return g_recordLog->startResult;
    }
    int Stop(int i) {
        std::lock_guard<std::mutex> lock(g_recordLog->mutex);
        g_recordLog->calls.push_back({i + 1, false, "", 0});
        const bool was = g_recordLog->running[i];
        g_recordLog->running[i] = false;
        return was ? g_recordLog->stopResult[i] : -1;
    }
};

CodecHandle *MakeRecordLoggingHandle(const CodecOpenParam *param) {
    auto *handle = new CodecHandle;
    handle->param = *param;
    handle->decoderType = param->decoderType;
    handle->decoder = std::make_unique<RecordLoggingDecode>(&handle->param);
    return handle;
}

RecordCall Start1(const std::string &path, int fps) { return {1, true, path, fps}; }
RecordCall Start2(const std::string &path, int fps) { return {2, true, path, fps}; }
RecordCall Stop1() { return {1, false, "", 0}; }
RecordCall Stop2() { return {2, false, "", 0}; }

// The messages the host received, with their paths.
struct Messages {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> got;
    std::function<void(int)> onMessage;  // runs inside the callback
    static void QK_CALL On(QK_HANDLE, int message, const char *path, void *user) {
        auto *self = static_cast<Messages *>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->got.emplace_back(message, path ? path : "(null)");
        }
        if (self->onMessage)
            self->onMessage(message);
    }
    std::vector<std::pair<int, std::string>> Got() {
        std::lock_guard<std::mutex> lock(mutex);
        return got;
    }
    std::vector<std::string> PathsOf(int message) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> paths;
        for (const auto &m : got)
            if (m.first == message)
                paths.push_back(m.second);
        return paths;
    }
};

class PlayerRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_recordLog = &log_;
        qk::SetClock(&clock_);
        dir_ = testing::TempDir() + "qk_rec_" + std::to_string(getpid()) + "/";
    }
    void TearDown() override {
        player_.reset();
        qk::SetClock(nullptr);
        g_recordLog = nullptr;
        EXPECT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
    }
    CAVPlayer &Open(bool live) {
        PlayerSeams seams = RecordingSeams(output_);
        seams.openCodec = &MakeRecordLoggingHandle;
        player_ = std::make_unique<CAVPlayer>(seams);
        if (live) {
            StreamFrameInfo info{};
            info.videoCode = 96;
            EXPECT_EQ(player_->OpenStream(&info), 0);
        } else {
            EXPECT_EQ(player_->OpenFile("/a/file.avi"), 0);
        }
        player_->SetMSGCallBack(player_.get(), &Messages::On, &messages_);
        live_ = live;
        return *player_;
    }
    int OfferPicture(uint32_t recordStatus = 0) {
        ScriptFrame f = Picture(16, 8);
        f.recordStatus = recordStatus;
        CodecFrame frame;
        ToCodecFrame(f, frame);
        return live_ ? player_->OnStreamFrame(&frame) : player_->OnFileFrame(&frame);
    }
    std::string Path(const std::string &name) { return dir_ + name; }

    RecordLog log_;
    qk::ManualClock clock_;
    OutputLog output_;
    Messages messages_;
    std::unique_ptr<CAVPlayer> player_;
    std::string dir_;
    bool live_ = true;
};

TEST_F(PlayerRecordingTest, PendingStartsRunAtALiveStreamsSecondPictureAndAFilesFirst) {
    // Neither player plays: pictures that only reach the decoder start recordings too.
    CAVPlayer &live = Open(true);
    ASSERT_EQ(live.StartRecord(0, Path("live/a.avi").c_str(), 0), 0);
    ASSERT_EQ(live.StartRecordAnother(12, Path("live/b.avi").c_str(), 0), 0);
    EXPECT_TRUE(log_.Calls().empty());
    OfferPicture();
    EXPECT_TRUE(log_.Calls().empty());
    OfferPicture();
    EXPECT_EQ(log_.Calls(), (std::vector<RecordCall>{Start1(Path("live/a.avi"), 25),
                                                     Start2(Path("live/b.avi"), 12)}));
    OfferPicture();
    EXPECT_EQ(log_.Calls().size(), 2u);

    player_.reset();
    log_.calls.clear();
    CAVPlayer &file = Open(false);
    ASSERT_EQ(file.StartRecord(0, Path("file/a.avi").c_str(), 0), 0);
    OfferPicture();
    // A file's fps 0 goes on to the decoder, which takes the stream's own rate.
    EXPECT_EQ(log_.Calls(), std::vector<RecordCall>{Start1(Path("file/a.avi"), 0)});
}

TEST_F(PlayerRecordingTest, StartsThatAreRefusedBeforeTheDecoder) {
    CAVPlayer &p = Open(true);
    ASSERT_EQ(p.StartRecord(0, Path("pending.avi").c_str(), 0), 0);
    const std::string longPath = dir_ + std::string(1100, 'x') + ".avi";
    const std::string longName = dir_ + "new/" + std::string(300, 'n') + ".avi";
    std::filesystem::create_directories(dir_);
    struct Case {
        const char *name;
        const char *path;
    } cases[] = {
        {"null", nullptr},
        {"a .txt file", "/tmp/a.txt"},
        {"no extension", "/tmp/a"},
        {"1100 characters", longPath.c_str()},
        {"a folder that cannot be made", "/proc/no/such/folder/a.avi"},
        {"a file that cannot be made", "/sys/qk_rec.avi"},
        {"a name longer than the file system allows", longName.c_str()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(p.StartRecord(0, c.path, 0), -1) << c.name;
        EXPECT_EQ(p.StartRecordAnother(0, c.path, 0), -1) << c.name;
    }
    // Checked without leaving anything behind: neither the file that waits for the picture nor
    // the folder made for the name that was too long.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 0);
    // The pending start is as it was.
    OfferPicture();
    OfferPicture();
    EXPECT_EQ(log_.Calls(), std::vector<RecordCall>{Start1(Path("pending.avi"), 25)});
    // A 1023-character path fits.
    std::string fits = dir_;
    while (fits.size() < 1023 - 4 - 201)
        fits += std::string(200, 'y') + "/";
    fits += std::string(1023 - 4 - fits.size(), 'z') + ".avi";
    ASSERT_EQ(fits.size(), 1023u);
    EXPECT_EQ(p.StartRecordAnother(0, fits.c_str(), 0), 0);
    EXPECT_EQ(log_.Calls().back(), Start2(fits, 25));
    // A file that is there is checked without being cut.
    EXPECT_EQ(p.StopRecordAnother(), 0);
    const std::string existing = Path("existing.avi");
    { std::ofstream(existing) << "kept"; }
    EXPECT_EQ(p.StartRecordAnother(0, existing.c_str(), 0), 0);
    std::ifstream in(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

TEST_F(PlayerRecordingTest, ASecondStartLeavesTheRunningRecordingAndItsPathAlone) {
    CAVPlayer &p = Open(true);
    OfferPicture();
    ASSERT_EQ(p.StartRecord(0, Path("first.avi").c_str(), 0), 0);
    EXPECT_EQ(p.StartRecord(30, Path("second.avi").c_str(), 5), -1);
    EXPECT_EQ(log_.Calls(), std::vector<RecordCall>{Start1(Path("first.avi"), 25)});
    // The first write names the file being written.
    OfferPicture(RECORD_STATUS_FIRST_WRITE_1);
    ASSERT_EQ(messages_.Got().size(), 1u);
    EXPECT_EQ(messages_.Got()[0],
              std::make_pair(int(PLAYER_MSG_RECORD_FIRST_WRITE), Path("first.avi")));
    // No timer came with the refused start.
    clock_.Advance(60000);
    EXPECT_EQ(p.StopRecord(), 0);
    EXPECT_EQ(p.StopRecord(), -1);
}

TEST_F(PlayerRecordingTest, ARefusedStartFreesTheDecodersRecordingForTheNext) {
    CAVPlayer &p = Open(true);
    OfferPicture();
    log_.startResult = -1;
    EXPECT_EQ(p.StartRecord(0, Path("a.avi").c_str(), 0), -1);
    EXPECT_EQ(log_.Calls(), (std::vector<RecordCall>{Start1(Path("a.avi"), 25), Stop1()}));
    log_.startResult = 0;
    EXPECT_EQ(p.StartRecord(0, Path("b.avi").c_str(), 0), 0);
}

TEST_F(PlayerRecordingTest, StopsWithoutARecordingGiveMinusOneAndPrintNothing) {
    CAVPlayer &p = Open(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.StopRecord(), -1);
    EXPECT_EQ(p.StopRecordAnother(), -1);
    // A stop cancels a pending start.
    ASSERT_EQ(p.StartRecord(0, Path("a.avi").c_str(), 3), 0);
    EXPECT_EQ(p.StopRecord(), -1);
    OfferPicture();
    OfferPicture();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log_.Calls().empty());
}

TEST_F(PlayerRecordingTest, TimedRecordingsStopOnceAndTellTheHostTheirPath) {
    CAVPlayer &p = Open(true);
    OfferPicture();
    ASSERT_EQ(p.StartRecord(0, Path("one.avi").c_str(), 10), 0);
    ASSERT_EQ(p.StartRecordAnother(0, Path("two.avi").c_str(), 20), 0);
    // Until a recording's first picture is written (a key picture that comes later), its limit
    // has not begun.
    clock_.Advance(30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(messages_.Got().empty());
    // Recording 1 writes its first picture; recording 2's first write fails on a full disk,
    // and its file is left incomplete.
    log_.stopResult[1] = AVERROR(ENOSPC);
    OfferPicture(RECORD_STATUS_FIRST_WRITE_1);
    OfferPicture(RECORD_STATUS_DISK_FULL_2);
    OfferPicture(RECORD_STATUS_FIRST_WRITE_1 | RECORD_STATUS_DISK_FULL_2);  // starts nothing more
    const std::string one = Path("one.avi"), two = Path("two.avi");
    using Got = std::vector<std::pair<int, std::string>>;
    Got expected = {{PLAYER_MSG_RECORD_FIRST_WRITE, one},
                    {PLAYER_MSG_RECORD2_DISK_FULL, two},
                    {PLAYER_MSG_RECORD_FIRST_WRITE, one},
                    {PLAYER_MSG_RECORD2_DISK_FULL, two}};
    EXPECT_EQ(messages_.Got(), expected);
    clock_.Advance(9999);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(messages_.Got(), expected);
    clock_.Advance(1);
    expected.push_back({PLAYER_MSG_RECORD_TIME_UP, one});
    ASSERT_TRUE(WaitFor([&] { return messages_.Got().size() == expected.size(); }));
    EXPECT_EQ(messages_.Got(), expected);
    // The stop of a recording on a full disk is told before its time is up.
    clock_.Advance(10000);
    expected.push_back({PLAYER_MSG_RECORD2_DISK_FULL, two});
    expected.push_back({PLAYER_MSG_RECORD2_TIME_UP, two});
    ASSERT_TRUE(WaitFor([&] { return messages_.Got().size() == expected.size(); }));
    EXPECT_EQ(messages_.Got(), expected);
    clock_.Advance(100000);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(messages_.Got().size(), expected.size());
    EXPECT_EQ(log_.Calls(),
              (std::vector<RecordCall>{Start1(Path("one.avi"), 25), Start2(Path("two.avi"), 25),
                                       Stop1(), Stop2()}));
    EXPECT_EQ(p.StopRecord(), -1);
}

TEST_F(PlayerRecordingTest, AHandlerThatStartsTheNextSegmentGetsANewTimer) {
    CAVPlayer &p = Open(true);
    OfferPicture();
    std::atomic<int> segment{0}, armed{0};
    messages_.onMessage = [&](int message) {
        if (message == PLAYER_MSG_RECORD_TIME_UP && segment < 3) {
            const std::string next = Path("seg" + std::to_string(++segment) + ".avi");
            EXPECT_EQ(p.StartRecord(0, next.c_str(), 1), 0);
            ++armed;  // the next timer counts from now: the clock moves only after this
        }
    };
    ASSERT_EQ(p.StartRecord(0, Path("seg0.avi").c_str(), 1), 0);
    for (int i = 1; i <= 4; ++i) {
        OfferPicture(RECORD_STATUS_FIRST_WRITE_1);  // each segment's limit begins here
        clock_.Advance(1000);
        const auto timeUps = [&] { return messages_.PathsOf(PLAYER_MSG_RECORD_TIME_UP).size(); };
        ASSERT_TRUE(WaitFor([&] { return int(timeUps()) == i; })) << i;
        ASSERT_TRUE(WaitFor([&] { return armed.load() == std::min(i, 3); })) << i;
    }
    const auto paths = messages_.PathsOf(PLAYER_MSG_RECORD_TIME_UP);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(paths[i], Path("seg" + std::to_string(i) + ".avi"));
}

TEST_F(PlayerRecordingTest, ClosingWithATimerArmedCallsNothingAfterwards) {
    CAVPlayer &p = Open(true);
    OfferPicture();
    ASSERT_EQ(p.StartRecord(0, Path("a.avi").c_str(), 10), 0);
    ASSERT_EQ(p.StartRecordAnother(0, Path("b.avi").c_str(), 10), 0);
    OfferPicture(RECORD_STATUS_FIRST_WRITE_1 | RECORD_STATUS_FIRST_WRITE_2);
    const size_t told = messages_.Got().size();
    player_.reset();
    clock_.Advance(20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(messages_.Got().size(), told);
    EXPECT_EQ(log_.Calls().size(), 4u);  // both started, both stopped by the close
}

TEST_F(PlayerRecordingTest, ClosingWhileTheTimersCallbackRunsWaitsForIt) {
    CAVPlayer &p = Open(true);
    OfferPicture();
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> callbackDone{false};
    ASSERT_EQ(p.StartRecord(0, Path("a.avi").c_str(), 1), 0);
    OfferPicture(RECORD_STATUS_FIRST_WRITE_1);
    messages_.onMessage = [&](int) {
        entered.set_value();
        released.wait();
        // The player is still there: its calls work (or refuse) from here.
        EXPECT_EQ(p.StopRecord(), -1);
        EXPECT_EQ(p.Close(), -1);
        callbackDone = true;
    };
    clock_.Advance(1000);
    entered.get_future().wait();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        player_.reset();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(closed.load());
    release.set_value();
    closer.join();
    EXPECT_TRUE(callbackDone.load());
    EXPECT_EQ(messages_.PathsOf(PLAYER_MSG_RECORD_TIME_UP).size(), 1u);
}

TEST_F(PlayerRecordingTest, StopsAndTheTimerMeetingAtOnce) {
    // Host stops on two threads race the expiry; each recording is stopped exactly once.
    CAVPlayer &p = Open(true);
    OfferPicture();
    for (int round = 0; round < 50; ++round) {
        log_.calls.clear();
        ASSERT_EQ(p.StartRecord(0, Path("r.avi").c_str(), 1), 0);
        OfferPicture(RECORD_STATUS_FIRST_WRITE_1);
        const size_t messagesBefore = messages_.Got().size();
        std::atomic<int> stopped{0};
        std::thread a([&] { stopped += p.StopRecord() == 0; });
        clock_.Advance(1000);
        std::thread b([&] { stopped += p.StopRecord() == 0; });
        a.join();
        b.join();
        // Either a host stop won, or the timer did and told the host.
        ASSERT_TRUE(WaitFor(
            [&] { return stopped.load() == 1 || messages_.Got().size() == messagesBefore + 1; }));
        EXPECT_LE(stopped.load(), 1);
        int stops = 0;
        for (const RecordCall &c : log_.Calls())
            stops += !c.start;
        // Every stop call reaches the decoder only while the recording runs.
        EXPECT_EQ(stops, 1) << round;
    }
}

}  // namespace
}  // namespace enginetest
