// Calls back into a player from inside its own callbacks, the end of a file and what follows
// it, and random sequences of the exports from two host threads. Each call either works or
// gives -1 with nothing changed; a watchdog fails the test on a deadlock instead of hanging.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "PlayerTestSupport.h"
#include "platform/MemoryWindows.h"

namespace {

using playertest::Fixture;
using playertest::WaitFor;

// Aborts the process (a failure that names the test) when not disarmed within `seconds`.
class Watchdog {
public:
    // The thread starts in the constructor body, once the mutex, the condition variable and the
    // flag exist. wait_for checks the flag again at each wake-up, so a spurious wake-up does not
    // abort; only time running out with the flag still false does.
    explicit Watchdog(int seconds) {
        thread_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_.wait_for(lock, std::chrono::seconds(seconds),
                                [this] { return disarmed_; })) {
                std::fprintf(stderr, "deadlock: %s did not finish within %d s\n",
                             testing::UnitTest::GetInstance()->current_test_info()->name(),
                             seconds);
                std::abort();
            }
        });
    }
    // The flag is set under the mutex, so the waiting thread cannot test it, miss the notification
    // and then sleep on. The tests declare the watchdog first, so it is destroyed last and its
    // time also covers closing a player held by a smart pointer.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::thread thread_;
};

struct MemoryWindow {
    MemoryWindow() : id(qk::CreateMemoryWindow(160, 120)) {}
    ~MemoryWindow() { qk::DestroyMemoryWindow(id); }
    HWND id;
};

// ---- Re-entry ----

enum class Context { DrawOnDisplayThread, DrawInOneByOne, DrawInRefresh, Decode, EndOfFile };
// The order matters: Name() uses the value as an index into its table, so a new enumerator needs
// its name at the same position.
enum class Action { Stop, Close, PlayOtherWindow, OneByOne, Refresh, SetPlayTime, SetterNull };

const char *Name(Context c) {
    static const char *names[] = {"DrawOnDisplayThread", "DrawInOneByOne", "DrawInRefresh",
                                  "Decode", "EndOfFile"};
    return names[int(c)];
}
const char *Name(Action a) {
    static const char *names[] = {"Stop",    "Close",       "PlayOtherWindow", "OneByOne",
                                  "Refresh", "SetPlayTime", "SetterNull"};
    return names[int(a)];
}
// Relies on the draw contexts being the first three enumerators. One added after DrawInRefresh
// would not count as a draw here.
bool IsDraw(Context c) { return c <= Context::DrawInRefresh; }

// What a call from inside the callback gives: from a draw callback every call that would tear
// down or re-enter the display is refused; a close is refused from every callback (it would
// wait for the thread it runs on); everything else works. Refresh may also find nothing to show.
std::vector<int> Allowed(Context c, Action a) {
    switch (a) {
    case Action::Close: return {-1};
    case Action::Stop:
    case Action::PlayOtherWindow:
    case Action::OneByOne: return IsDraw(c) ? std::vector<int>{-1} : std::vector<int>{0};
    case Action::Refresh: return IsDraw(c) ? std::vector<int>{-1} : std::vector<int>{0, -1};
    case Action::SetPlayTime:
    case Action::SetterNull: return {0};
    }
    // Reached only by a value outside the enumerators. The empty list matches no result, so the
    // cell would fail.
    return {};
}

// Lies above the results a call is expected to give. 1000 means that no callback has acted and
// 1001 that the call is still running, so a waiter tests for a value below 1000.
constexpr int kNotRun = 1000;

// The state of one context and action pair, shared by the host thread and the threads that run
// callbacks. The plain fields are filled in before the first callback is registered; what changes
// afterwards is atomic.
struct Cell {
    Context context;
    Action action;
    QK_HANDLE player = nullptr;
    HWND other = 0;
    std::thread::id hostThread;
    std::atomic<bool> hostCallArmed{false};
    std::atomic<int> result{kNotRun};
    std::atomic<int> draws{0};

    void Act() {
        int expected = kNotRun;
        // Only the first callback gets from 1000 to 1001 and makes the call. Later callbacks
        // return here, as does one that runs inside the call itself, so the action happens once
        // and cannot recurse.
        if (!result.compare_exchange_strong(expected, kNotRun + 1))
            return;  // acted already
        int r = kNotRun;
        switch (action) {
        case Action::Stop: r = QK_Stop(player); break;
        case Action::Close: r = QK_CloseRecFile(player); break;
        case Action::PlayOtherWindow: r = QK_Play(player, other); break;
        case Action::OneByOne: r = QK_OneByOne(player); break;
        case Action::Refresh: r = QK_Refresh(player); break;
        case Action::SetPlayTime: r = QK_SetPlayTime(player, 0); break;
        case Action::SetterNull:
            // Clears the very callback that is running: the decode callback from Decode, the
            // message callback from EndOfFile, and the draw callback from the three draw contexts.
            r = context == Context::Decode      ? QK_SetDecodeCallBack(player, nullptr, nullptr)
                : context == Context::EndOfFile ? QK_SetMSGCallBack(player, nullptr, nullptr)
                                                : QK_SetDrawCallBack(player, nullptr, nullptr);
            break;
        }
        // Stored after the call has returned, so the host thread cannot go on to its checks while
        // the nested call is still running.
        result = r;
    }
    static void QK_CALL OnDraw(QK_HANDLE, QK_HDC, void *user) {
        auto *cell = static_cast<Cell *>(user);
        cell->draws.fetch_add(1);
        const bool onHost = std::this_thread::get_id() == cell->hostThread;
        // The first case needs a draw on a thread other than the host's. The second needs one on
        // the host thread while it is inside QK_OneByOne or QK_Refresh; the flag is armed only
        // around those two calls. Other draws are just counted.
        if ((cell->context == Context::DrawOnDisplayThread && !onHost) ||
            (onHost && cell->hostCallArmed.load()))
            cell->Act();
    }
    static void QK_CALL OnDecode(QK_HANDLE, uint8_t *, uint8_t *, uint8_t *, int, int,
                                 const DecodeFrameInfo *info, void *user) {
        auto *cell = static_cast<Cell *>(user);
        if (cell->context == Context::Decode && info->kind == DECODE_FRAME_PICTURE &&
            cell->draws > 0)
            cell->Act();
    }
    static void QK_CALL OnMessage(QK_HANDLE, int message, const char *, void *user) {
        auto *cell = static_cast<Cell *>(user);
        if (cell->context == Context::EndOfFile && message == PLAYER_MSG_END_OF_FILE)
            cell->Act();
    }
};

class PlayerReentry : public ::testing::TestWithParam<std::tuple<Context, Action>> {};

// Plays a clip, waits until the chosen callback has made the chosen call, and compares its result
// with Allowed(). Then it looks at the windows to see that a refused call changed nothing and that
// an accepted move to another window took effect.
TEST_P(PlayerReentry, CallFromInsideACallbackWorksOrIsRefusedWithNothingChanged) {
    Watchdog watchdog(60);
    MemoryWindow window, other;
    Cell cell;
    cell.context = std::get<0>(GetParam());
    cell.action = std::get<1>(GetParam());
    cell.other = other.id;
    // OnDraw compares against this id to tell the host's own draws from those of the display
    // thread, so it has to be set before the draw callback is registered.
    cell.hostThread = std::this_thread::get_id();
    QK_HANDLE h = nullptr;
    ASSERT_EQ(QK_OpenRecFile(Fixture("camera.avi").c_str(), &h), 0);
    cell.player = h;
    // Only the end-of-file cells have to run through the whole clip before their call is made, so
    // they alone get speed 3.
    ASSERT_EQ(QK_SetSpeed(h, cell.context == Context::EndOfFile ? 3 : 0), 0);
    ASSERT_EQ(QK_SetDrawCallBack(h, Cell::OnDraw, &cell), 0);
    ASSERT_EQ(QK_SetMSGCallBack(h, Cell::OnMessage, &cell), 0);
    ASSERT_EQ(QK_Play(h, window.id), 0);
    ASSERT_TRUE(WaitFor([&] { return cell.draws.load() > 0; }));
    // Registered only after a draw was seen, so a call from the decode callback meets a player
    // that is already showing pictures.
    ASSERT_EQ(QK_SetDecodeCallBack(h, Cell::OnDecode, &cell), 0);
    if (cell.context == Context::DrawInOneByOne || cell.context == Context::DrawInRefresh) {
        // Playback is paused so that the next draw comes from the host's own call below and not
        // from the display thread.
        ASSERT_EQ(QK_Pause(h, 1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the ring fills
        cell.hostCallArmed = true;
        // The outer call has to succeed whatever the call nested in its draw callback gave,
        // including a refusal.
        if (cell.context == Context::DrawInOneByOne)
            EXPECT_EQ(QK_OneByOne(h), 0);
        else
            EXPECT_EQ(QK_Refresh(h), 0);
        cell.hostCallArmed = false;
    }
    ASSERT_TRUE(WaitFor([&] { return cell.result.load() < kNotRun; }));
    const auto allowed = Allowed(cell.context, cell.action);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), cell.result.load()), allowed.end())
        << "gave " << cell.result.load();

    // A refused call changed nothing: the player still plays into its own window.
    if (cell.result.load() == -1 && cell.action != Action::Refresh) {
        // Undoes the pause of the two host-call contexts; without it no new draw would come and
        // the wait below would time out.
        ASSERT_EQ(QK_Pause(h, 0), 0);
        const int drawsBefore = qk::MemoryWindowDrawCount(window.id);
        // After the end of the file no further picture is due, so there only the other window is
        // checked.
        if (cell.context != Context::EndOfFile) {
            EXPECT_TRUE(
                WaitFor([&] { return qk::MemoryWindowDrawCount(window.id) > drawsBefore; }));
        }
        // Nothing was ever drawn here, so a refused QK_Play did not switch windows even for one
        // picture.
        EXPECT_EQ(qk::MemoryWindowDrawCount(other.id), 0);
    }
    if (cell.action == Action::PlayOtherWindow && cell.result.load() == 0) {
        // At the end every picture has been shown: the file plays again into the other window.
        if (cell.context == Context::EndOfFile) {
            EXPECT_EQ(QK_SetPlayTime(h, 0), 0);
        }
        EXPECT_TRUE(WaitFor([&] { return qk::MemoryWindowDrawCount(other.id) > 0; }));
    }
    // The host can still close the player with 0, also after a close was refused inside a
    // callback: the refusal left the handle usable.
    EXPECT_EQ(QK_CloseRecFile(h), 0);
}

// Five contexts times seven actions make 35 tests. Each is named after its pair, for example
// DrawInRefresh_SetterNull, so a failure names its cell.
INSTANTIATE_TEST_SUITE_P(
    Table, PlayerReentry,
    testing::Combine(testing::Values(Context::DrawOnDisplayThread, Context::DrawInOneByOne,
                                     Context::DrawInRefresh, Context::Decode, Context::EndOfFile),
                     testing::Values(Action::Stop, Action::Close, Action::PlayOtherWindow,
                                     Action::OneByOne, Action::Refresh, Action::SetPlayTime,
                                     Action::SetterNull)),
    [](const auto &info) {
        return std::string(Name(std::get<0>(info.param))) + "_" + Name(std::get<1>(info.param));
    });

// ---- The end of a file ----

struct EndCase {
    const char *name;
    bool play;
    // Also selects what the test counts: decoded pictures when set, draws in the window when not.
    bool decodeCallback;
    bool seekFromMessage;
};

class PlayerEndOfFile : public ::testing::TestWithParam<EndCase> {};

// After the end, a seek to 0 reads the file again: its pictures flow once more, and every end
// sends one 0x400, once every picture came through (and, while playing, was drawn).
TEST_P(PlayerEndOfFile, SeekAfterTheEndReadsTheFileAgain) {
    Watchdog watchdog(60);
    const EndCase c = GetParam();
    // The reference list that belongs to the clip gives the number of pictures one full pass has
    // to deliver.
    const int pictures = int(fed_stream_test::ReadFrameMd5(Fixture("camera.avi.framemd5")).size());
    MemoryWindow window;
    // The log and the window are declared before the player, so the player is closed first, while
    // both still exist for its callbacks.
    struct Log {
        QK_HANDLE player = nullptr;
        bool seekFromMessage = false;
        std::atomic<int> pictures{0}, ends{0};
    } log;
    log.seekFromMessage = c.seekFromMessage;
    auto onDecode = [](QK_HANDLE, uint8_t *, uint8_t *, uint8_t *, int, int,
                       const DecodeFrameInfo *info, void *user) {
        if (info->kind == DECODE_FRAME_PICTURE)
            static_cast<Log *>(user)->pictures.fetch_add(1);
    };
    auto onMessage = [](QK_HANDLE, int message, const char *, void *user) {
        auto *log = static_cast<Log *>(user);
        // The order of the conditions matters: fetch_add counts each end, whether or not this case
        // seeks from the message. It gives 0 only for the first end, so the seek is made once;
        // another at the second end would lead to a third and break the final count.
        if (message == PLAYER_MSG_END_OF_FILE && log->ends.fetch_add(1) == 0 &&
            log->seekFromMessage) {
            EXPECT_EQ(QK_SetPlayTime(log->player, 0), 0);
        }
    };
    auto counted = [&] {
        return c.decodeCallback ? log.pictures.load() : qk::MemoryWindowDrawCount(window.id);
    };

    auto player = playertest::OpenFile(Fixture("camera.avi"));
    ASSERT_TRUE(player);
    // The message callback seeks through log.player, so the handle is stored before that callback
    // is registered.
    QK_HANDLE h = log.player = player.get();
    ASSERT_EQ(QK_SetSpeed(h, 3), 0);
    ASSERT_EQ(QK_SetMSGCallBack(h, onMessage, &log), 0);
    if (c.decodeCallback) {
        ASSERT_EQ(QK_SetDecodeCallBack(h, onDecode, &log), 0);
    }
    if (c.play) {
        ASSERT_EQ(QK_Play(h, window.id), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return log.ends.load() >= 1; }));
    // A lower bound, because a seek made from the message may already have started the second pass
    // when the count is read.
    EXPECT_GE(counted(), pictures);
    if (!c.seekFromMessage) {
        // Lets the player rest at the end for a while, so the seek has to wake one that had
        // finished.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(QK_SetPlayTime(h, 0), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return log.ends.load() >= 2; }));
    // The counters are not reset between the passes, so two full passes give at least twice the
    // pictures.
    EXPECT_GE(counted(), 2 * pictures);
    // Leaves time for a surplus end message to arrive before the exact count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.ends.load(), 2);
}

// Each row plays, has a decode callback, or both. With neither, there would be no pictures to
// count.
INSTANTIATE_TEST_SUITE_P(
    Table, PlayerEndOfFile,
    testing::Values(EndCase{"PlayingWithCallbackSeekFromHost", true, true, false},
                    EndCase{"PlayingSeekFromHost", true, false, false},
                    EndCase{"PlayingWithCallbackSeekFromMessage", true, true, true},
                    EndCase{"PlayingSeekFromMessage", true, false, true},
                    EndCase{"CallbackOnlySeekFromHost", false, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A seek at or past the end goes to the end in every container, for a host that plays and for
// one that only decodes: the play time is the file's length, no picture's time is negative or
// beyond it, and one 0x400 follows. A snapshot there finds no picture and writes no file.
TEST(PlayerSeekPastTheEnd, GoesToTheEndOfEveryContainer) {
    Watchdog watchdog(120);
    struct Log {
        // The limits start at the opposite extremes, so the first picture replaces both.
        std::atomic<int> pictures{0}, ends{0}, minTime{INT32_MAX}, maxTime{INT32_MIN};
    };
    auto onDecode = [](QK_HANDLE, uint8_t *, uint8_t *, uint8_t *, int, int,
                       const DecodeFrameInfo *info, void *user) {
        auto *log = static_cast<Log *>(user);
        if (info->kind != DECODE_FRAME_PICTURE)
            return;
        log->pictures.fetch_add(1);
        // A failed exchange loads the current minimum into seen and the condition is tested again.
        // With time 1 and INT32_MAX stored, the exchange writes 1 but leaves seen as it was; the
        // next round fails, loads 1, and 1 < 1 ends the loop. The maximum below works the same
        // way.
        for (int seen = log->minTime.load(); info->time < seen;)
            log->minTime.compare_exchange_weak(seen, info->time);
        for (int seen = log->maxTime.load(); info->time > seen;)
            log->maxTime.compare_exchange_weak(seen, info->time);
    };
    auto onMessage = [](QK_HANDLE, int message, const char *, void *user) {
        if (message == PLAYER_MSG_END_OF_FILE)
            static_cast<Log *>(user)->ends.fetch_add(1);
    };
    // The process id keeps test processes that run at the same time from using one file.
    const std::string jpg = testing::TempDir() + "qk_past_end_" + std::to_string(getpid()) + ".jpg";
    for (const char *name : {"camera.avi", "camera.mp4", "camera.mpegts"}) {
        // 100000 seconds are 100,000,000 milliseconds and fit in 32 bits; INT32_MAX seconds times
        // 1000 do not, so the second value would expose an overflow in such a conversion.
        for (const int seconds : {100000, INT32_MAX}) {
            for (const bool play : {true, false}) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(seconds) +
                             (play ? ", playing" : ", decoding only"));
                MemoryWindow window;
                Log log;
                auto player = playertest::OpenFile(Fixture(name));
                ASSERT_TRUE(player);
                QK_HANDLE h = player.get();
                int total = -1;
                ASSERT_EQ(QK_GetFileTotalTime(h, &total), 0);
                EXPECT_EQ(total, 2);
                ASSERT_EQ(QK_SetMSGCallBack(h, onMessage, &log), 0);
                if (play) {
                    ASSERT_EQ(QK_SetSpeed(h, 3), 0);
                    ASSERT_EQ(QK_Play(h, window.id), 0);
                    // More than two draws show that playback is under way when the seek comes.
                    ASSERT_TRUE(WaitFor([&] { return qk::MemoryWindowDrawCount(window.id) > 2; }));
                }
                // Without Play the first picture waits for the DecodeCallBack: the seek comes
                // before the file was read to its end.
                ASSERT_EQ(QK_SetPlayTime(h, seconds), 0);
                int now = -1;
                EXPECT_EQ(QK_GetPlayTime(h, &now), 0);
                EXPECT_EQ(now, total);
                // Registered after the seek, so the smallest and largest times cover only pictures
                // delivered from then on.
                ASSERT_EQ(QK_SetDecodeCallBack(h, onDecode, &log), 0);
                ASSERT_TRUE(WaitFor([&] { return log.ends.load() > 0; }));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                EXPECT_EQ(log.ends.load(), 1);
                EXPECT_EQ(QK_GetPlayTime(h, &now), 0);
                EXPECT_EQ(now, total);
                // The seek may deliver no picture at all. The limits would then still hold their
                // starting values and fail both checks.
                if (log.pictures.load() > 0) {
                    EXPECT_GE(log.minTime.load(), 0);
                    EXPECT_LE(log.maxTime.load(), total);
                }
            }
            // Removes a file left from before, so that its absence below says something about this
            // call.
            std::remove(jpg.c_str());
            EXPECT_EQ(QK_SnapshotFromFile(Fixture(name).c_str(), jpg.c_str(), seconds, 0, 80), -1);
            EXPECT_FALSE(std::filesystem::exists(jpg));
        }
        // Second 1 lies inside the two-second clip. That it works with the same container and path
        // ties the failures above to the requested time.
        EXPECT_EQ(QK_SnapshotFromFile(Fixture(name).c_str(), jpg.c_str(), 1, 0, 80), 0);
        EXPECT_TRUE(std::filesystem::exists(jpg));
        std::remove(jpg.c_str());
    }
}

// ---- Random sequences from two host threads ----

// The user value of the callbacks: replaced and freed by the host threads while the callbacks
// run; a setter that returned before a call of the old callback ended shows as a use after free.
struct SequenceUser {
    QK_HANDLE player;
    // Shifts the call numbers at which SequenceDecode pauses or stops, so that different user
    // values act at different moments.
    uint32_t seed;
    std::atomic<int> calls{0};
};

void QK_CALL SequenceDecode(QK_HANDLE h, uint8_t *, uint8_t *, uint8_t *, int, int,
                            const DecodeFrameInfo *, void *user) {
    auto *u = static_cast<SequenceUser *>(user);
    const int call = u->calls.fetch_add(1);
    int seconds = 0;
    QK_GetPlayTime(h, &seconds);
    // With seed 10, call 4 gives 14 and pauses with 0, and call 11 gives 21 and pauses with 1.
    // Hits are seven calls apart, an odd number, so the argument alternates between resuming and
    // pausing.
    if ((u->seed + call) % 7 == 0)
        QK_Pause(h, call % 2);
    // A stop from the decode callback has to work even while both host threads are busy with the
    // same player.
    if ((u->seed + call) % 23 == 0) {
        EXPECT_EQ(QK_Stop(h), 0);
    }
    // A close from inside a callback is refused at each call, so the handle stays valid for the
    // host threads.
    EXPECT_EQ(QK_CloseStream(h), -1);
}

void QK_CALL SequenceDraw(QK_HANDLE h, QK_HDC, void *user) {
    static_cast<SequenceUser *>(user)->calls.fetch_add(1);
    int width = 0, height = 0;
    QK_GetPictureSize(h, &width, &height);
    // The same rule as in Allowed(): a draw callback cannot re-enter the display.
    EXPECT_EQ(QK_Refresh(h), -1);
}

void QK_CALL SequenceMessage(QK_HANDLE h, int message, const char *path, void *user) {
    static_cast<SequenceUser *>(user)->calls.fetch_add(1);
    if (message == PLAYER_MSG_END_OF_FILE)
        QK_SetPlayTime(h, 0);
    // A timed recording that ends starts the next segment from the timer's thread.
    if (message == PLAYER_MSG_RECORD_TIME_UP)
        QK_StartRecord(h, path, 1);
    // The time limit of the second recording stops the first one, so one recording's timer acts on
    // the other.
    if (message == PLAYER_MSG_RECORD2_TIME_UP)
        QK_StopRecord(h);
}

// Twelve rounds of two threads with 130 steps each make 3120 random steps. The checks are loose,
// because a result depends on what the other thread has just done; the main demands are that the
// round ends and that results stay in range.
TEST(PlayerSequence, RandomExportsFromTwoThreadsNeverDeadlockOrCorrupt) {
    Watchdog watchdog(240);
    const auto units = fed_stream_test::ReadUnits(Fixture("camera.h264"), "h264");
    ASSERT_FALSE(units.empty());
    MemoryWindow windowA, windowB;
    constexpr int kRounds = 12, kStepsPerThread = 130;
    for (int round = 0; round < kRounds; ++round) {
        // Even rounds feed a stream and odd rounds open a file. Among the fed ones, rounds 0, 4
        // and 8 set the stream flags to 4 and the others leave them 0.
        const bool fed = round % 2 == 0;
        auto player =
            fed ? playertest::OpenStream(playertest::StreamInfo(
                      STREAM_VIDEO_H264, STREAM_AUDIO_NONE, 320, 240, 25, round % 4 == 0 ? 4 : 0))
                : playertest::OpenFile(Fixture("camera.avi"));
        ASSERT_TRUE(player);
        QK_HANDLE h = player.get();
        // The callbacks do not take this mutex, so a setter that waits for a running callback
        // while it is held is not blocked by that callback.
        std::mutex settersMutex;  // one host thread at a time replaces and frees the user values
        SequenceUser *users[3] = {};
        // Shared by both threads, so they take turns through the clip's units instead of each
        // feeding its own copy.
        std::atomic<uint32_t> nextUnit{0};
        const std::string folder =
            testing::TempDir() + "qk_sequence_" + std::to_string(getpid()) + "/";

        auto hostThread = [&](uint32_t seed) {
            // The seeds are fixed by the round, for example 1003 and 2003 in round 3. Each thread
            // therefore repeats its choices from run to run; only the interleaving differs.
            std::mt19937 random(seed);
            auto pick = [&](int n) { return int(random() % uint32_t(n)); };
            for (int step = 0; step < kStepsPerThread; ++step) {
                int r = 0;
                switch (pick(21)) {
                case 0: r = QK_Play(h, windowA.id); break;
                case 1: r = QK_Play(h, windowB.id); break;
                case 2: r = QK_Play(h, 0); break;
                case 3: r = QK_Play2(h, windowA.id, 1 + pick(3)); break;
                case 4: r = QK_Stop(h); break;
                case 5: r = QK_Pause(h, pick(2)); break;
                case 6: r = QK_OneByOne(h); break;
                // Gives -5 to 5, one step past each end of the codes -4 to 4 that the speed table
                // knows.
                case 7: r = QK_SetSpeed(h, pick(11) - 5); break;
                case 8: r = QK_SetPlayTime(h, pick(3)); break;
                case 9: r = QK_Refresh(h); break;
                // Three of the 21 cases lead here, so callbacks are exchanged more often than a
                // single case would allow.
                case 10:
                case 11:
                case 12: {
                    const int which = pick(3);
                    std::lock_guard<std::mutex> lock(settersMutex);
                    // One time in four the callback is removed instead of replaced.
                    auto *user =
                        pick(4) == 0 ? nullptr : new SequenceUser{h, uint32_t(random()), {}};
                    if (which == 0)
                        r = QK_SetDecodeCallBack(h, user ? SequenceDecode : nullptr, user);
                    else if (which == 1)
                        r = QK_SetDrawCallBack(h, user ? SequenceDraw : nullptr, user);
                    else
                        r = QK_SetMSGCallBack(h, user ? SequenceMessage : nullptr, user);
                    // Comes after the setter has returned and is done under the lock, so the other
                    // thread cannot free the same value or register a new one in between.
                    delete users[which];
                    users[which] = user;
                    break;
                }
                case 13:
                    for (int k = 0; k < 4; ++k) {
                        const auto &unit = units[nextUnit.fetch_add(1) % units.size()];
                        r = playertest::Feed(h, unit, STREAM_VIDEO_H264, STREAM_AUDIO_NONE, 0);
                        // A fed player answers 1 or -8, a file player refuses fed data with -1.
                        EXPECT_TRUE(fed ? (r == 1 || r == -8) : r == -1) << r;
                    }
                    r = 0;
                    break;
                case 14: {
                    // The values are not looked at; the calls only read state while the other
                    // thread changes it.
                    int a = 0, b = 0, c = 0;
                    QK_GetPlayTime(h, &a);
                    QK_GetFileTotalTime(h, &a);
                    QK_GetPictureSize(h, &a, &b);
                    r = QK_GetVideoBufferInfo(h, &a, &b, &c);
                    break;
                }
                case 15: r = pick(2) ? QK_OpenSound(h) : QK_CloseSound(h); break;
                case 16: {
                    const QK_RECT rect{0, 0, 160, 120};
                    QK_ShowRect(h, pick(2) ? &rect : nullptr);
                    r = QK_SetWindowMode(h, pick(2));
                    break;
                }
                case 17:
                    r = pick(2) ? QK_ResetVideoBuffer(h) : QK_SetFrameCache(h, 10 + pick(60));
                    break;
                // Recordings with timers, snapshots and slice images meet all of the above.
                case 18: {
                    // Four names for both threads and both recordings, so they often aim at a path
                    // that is already in use.
                    const std::string path = folder + std::to_string(pick(4)) + ".avi";
                    switch (pick(4)) {
                    // The limit is 0 or 1 second, so some recordings run out while other steps are
                    // going on and send their message from the timer.
                    case 0: r = QK_StartRecord(h, path.c_str(), pick(2)); break;
                    case 1: r = QK_StartRecordAnother(h, path.c_str(), 1); break;
                    case 2: r = QK_StopRecord(h); break;
                    case 3: r = QK_StopRecordAnother(h); break;
                    }
                    break;
                }
                case 19: r = QK_Snapshot(h, (folder + "shot.jpg").c_str(), 0); break;
                // The last argument runs from -1 to 2, and the window is 0 half of the time.
                case 20: r = QK_SetSliceImage(h, pick(2) ? windowB.id : 0, pick(4) - 1); break;
                }
                // The common range for all the exports above. The -28 with which a stop reports a
                // full disk would fail here.
                EXPECT_TRUE(r >= -8 && r <= 1) << "result " << r;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // frames flow meanwhile
            }
        };
        std::thread first(hostThread, 1000u + uint32_t(round)),
            second(hostThread, 2000u + uint32_t(round));
        first.join();
        second.join();
        // The player is closed after both threads have ended, since they use its handle, and
        // before the user values are freed, since its callbacks may use them until then. The
        // folder goes last, when no recording is open in it.
        player.reset();
        for (SequenceUser *user : users)
            delete user;
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
