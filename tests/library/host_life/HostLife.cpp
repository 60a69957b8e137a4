// The common life of a player, as a host in another language lives it: it knows only the
// installed public headers and loads the shared library with dlopen, looking every function up
// by name. It plays a recorded file and a fed camera stream in X windows with sound, pauses,
// steps, changes speed, seeks, records both players twice (once with a timer), takes snapshots
// and slice pictures, captures talk-back sound, writes a stream record and closes everything.
// Each file it writes is named on standard output as "wrote <path>"; failures are named there
// too and make the exit status 1. The library's own standard error is left for the caller.
//   host_life <library> <work folder> <camera.avi> <camera.h264> <camera.alaw>
#include <dlfcn.h>
#include <qkplayer/qk_display.h>
#include <qkplayer/qk_player.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/X11TestServer.h"

namespace {

// Drives the shared library from one long main that checks each step and goes on after a failed
// check, so one run can name several failures. Library turns a list of names into typed function
// pointers, and main makes its calls through them. The players report through callbacks into
// PlayerLog counters, which main polls with WaitFor or compares with exact totals. CameraFrames
// cuts the input files into frames, which a second thread feeds to the stream player and the
// stream record while main captures sound. The failure count is a plain int, so only the main
// thread may touch it.
int g_failures = 0;

// Returns after counting, so callers must bear that a later step may run with a handle that an
// earlier one did not get. The feeder thread must not call this; it counts into an atomic that
// main checks after the join.
void Check(bool condition, const char *what) {
    if (!condition) {
        std::printf("FAILED: %s\n", what);
        ++g_failures;
    }
}

// The condition is evaluated once and its source text becomes the message, so library calls with
// effects can stand inside a check.
#define CHECK(condition) Check((condition), #condition)

// Waits until `done` holds; false after 20 s (a bound that only catches hangs).
bool WaitFor(const std::function<bool()> &done) {
    // The steady clock keeps the limit right when the wall clock is changed. The condition is
    // tested before the time, so one that already holds returns without a sleep; it may be called
    // many times and must bear that.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A file that does not open gives an empty vector and no error; CameraFrames::Read notices it by
// the number of frames. The stream buffer iterators take raw bytes and skip no white space.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The library's functions, each looked up by its name.
struct Library {
    // Set by Open and closed by main at the very end. There is no destructor to do it, and once it
    // is closed the function pointers below must not be called.
    void *handle = nullptr;

    // The slot's own type gives the type of the cast, so a pointer cannot differ from its header
    // declaration. A missing name is counted and loading goes on, so one run lists all the absent
    // functions.
    template <typename Function> void Load(Function &slot, const char *name) {
        slot = reinterpret_cast<Function>(dlsym(handle, name));
        if (!slot) {
            std::printf("FAILED: no function %s\n", name);
            ++g_failures;
        }
    }

// clang-format off
#define QK_FUNCTIONS(X)                                                                            \
    X(QK_Initial)                                                                                  \
    X(QK_Free)                                                                                     \
    X(QK_OpenRecFile)                                                                              \
    X(QK_OpenStream)                                                                               \
    X(QK_CloseRecFile)                                                                             \
    X(QK_CloseStream)                                                                              \
    X(QK_InputData)                                                                                \
    X(QK_GetVideoBufferInfo)                                                                       \
    X(QK_Play)                                                                                     \
    X(QK_Stop)                                                                                     \
    X(QK_Pause)                                                                                    \
    X(QK_OneByOne)                                                                                 \
    X(QK_SetSpeed)                                                                                 \
    X(QK_GetSpeed)                                                                                 \
    X(QK_SetPlayTime)                                                                              \
    X(QK_GetPlayTime)                                                                              \
    X(QK_GetFileTotalTime)                                                                         \
    X(QK_GetPictureSize)                                                                           \
    X(QK_Refresh)                                                                                  \
    X(QK_OpenSound)                                                                                \
    X(QK_CloseSound)                                                                               \
    X(QK_ShowRect)                                                                                 \
    X(QK_SetDecodeCallBack)                                                                        \
    X(QK_SetDrawCallBack)                                                                          \
    X(QK_SetMSGCallBack)                                                                           \
    X(QK_SetAVDataCallBack)                                                                        \
    X(QK_StartRecord)                                                                              \
    X(QK_StartRecord2)                                                                             \
    X(QK_StopRecord)                                                                               \
    X(QK_StartRecordAnother)                                                                       \
    X(QK_StopRecordAnother)                                                                        \
    X(QK_Snapshot)                                                                                 \
    X(QK_SnapshotFromFile)                                                                         \
    X(QK_SetSliceImage)                                                                            \
    X(QK_OpenCaptureSound)                                                                         \
    X(QK_StartCaptureSound)                                                                        \
    X(QK_StopCaptureSound)                                                                         \
    X(QK_CloseCaptureSound)                                                                        \
    X(QK_OpenStreamRecord)                                                                         \
    X(QK_InputRecordData)                                                                          \
    X(QK_CloseStreamRecord)
// clang-format on
#define QK_DECLARE(name) decltype(&::name) name = nullptr;
#define QK_LOAD(name) Load(name, #name);
    // The list is expanded twice, here into one member for each name and in Open into one Load for
    // each, so a new function needs a single new entry. decltype does not evaluate its operand, so
    // the host needs no link to the library; the leading :: picks the header's function rather
    // than the member of the same name.
    QK_FUNCTIONS(QK_DECLARE)

    bool Open(const char *path) {
        // RTLD_NOW resolves the library's symbols at once, so an undefined function fails here and
        // not in the middle of the run.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::printf("FAILED: dlopen: %s\n", dlerror());
            return false;
        }
        // Comparing with the count before the loads makes the result depend on these lookups
        // alone, not on failures counted earlier.
        const int before = g_failures;
        QK_FUNCTIONS(QK_LOAD)
        return g_failures == before;
    }
};

// What one player's callbacks saw.
struct PlayerLog {
    // Atomic, because main reads the counters while callbacks may be running on another thread.
    // The log's address is the callbacks' user pointer, so it must outlive the player it is set
    // on.
    std::atomic<int> pictures{0};
    std::atomic<int> pcmBytes{0};
    std::atomic<int> draws{0};
    std::atomic<int> endOfFile{0};
    std::atomic<int> firstWrites{0};
    std::atomic<int> timeUps{0};
    std::atomic<int> otherMessages{0};

    // For sound, stride0 is added up as the block's length in bytes, which main later compares
    // with the sound fed; any other kind counts as one picture.
    static void QK_CALL OnDecode(QK_HANDLE, uint8_t *, uint8_t *, uint8_t *, int stride0, int,
                                 const DecodeFrameInfo *info, void *user) {
        auto *log = static_cast<PlayerLog *>(user);
        if (info->kind == DECODE_FRAME_PCM)
            log->pcmBytes.fetch_add(stride0);
        else
            log->pictures.fetch_add(1);
    }
    // Draws a white square in the corner of each picture, as a host marks its windows.
    static void QK_CALL OnDraw(QK_HANDLE, QK_HDC dc, void *user) {
        // Rows are reached through the stride, as a row may take more memory than its pixels. The
        // square is at most 8 by 8, or 64 pixels, far below the half window that the LitPixels
        // checks ask for, so the mark cannot pass them without a picture.
        auto *surface = static_cast<DrawSurface *>(dc);
        for (int y = 0; y < 8 && y < surface->height; ++y)
            std::memset(surface->pixels + y * surface->stride, 0xff, 8 * 4);
        static_cast<PlayerLog *>(user)->draws.fetch_add(1);
    }
    static void QK_CALL OnMessage(QK_HANDLE, int message, const char *, void *user) {
        auto *log = static_cast<PlayerLog *>(user);
        // Both recordings of a player share these counters: two first writes are expected, but one
        // time-up, as only one recording has a limit. A message without a case of its own lands in
        // otherMessages, which main requires to stay 0.
        switch (message) {
        case PLAYER_MSG_END_OF_FILE: log->endOfFile.fetch_add(1); break;
        case PLAYER_MSG_RECORD_FIRST_WRITE:
        case PLAYER_MSG_RECORD2_FIRST_WRITE: log->firstWrites.fetch_add(1); break;
        case PLAYER_MSG_RECORD_TIME_UP:
        case PLAYER_MSG_RECORD2_TIME_UP: log->timeUps.fetch_add(1); break;
        default: log->otherMessages.fetch_add(1);
        }
    }
};

// The number of pixels of the window that are not black.
int LitPixels(x11_test::X11TestServer &server, QK_HWND window, int width, int height) {
    const std::vector<uint8_t> pixels = server.ReadPixels(xcb_window_t(window), width, height);
    int lit = 0;
    // Four bytes make a pixel and the fourth is ignored. The limit applies to the three bytes ORed
    // together, so nearly black counts as black: 16, 16, 16 gives 16 and is not lit, while 16, 1,
    // 0 gives 17 and is. An empty read gives 0.
    for (size_t p = 0; p + 3 < pixels.size(); p += 4)
        lit += (pixels[p] | pixels[p + 1] | pixels[p + 2]) > 16 ? 1 : 0;
    return lit;
}

StreamFrameInfo CameraInfo() {
    // The braces zero the fields not set here; Feed fills in the time, media kind and frame type
    // for each frame. The size and rates must fit the camera files, since the player and the
    // stream record are both opened with them.
    StreamFrameInfo info{};
    info.videoCode = STREAM_VIDEO_H264;
    info.audioCode = STREAM_AUDIO_G711A;
    info.frameRate = 25;
    info.sampleRate = 8000;
    info.width = 320;
    info.height = 240;
    return info;
}

// A camera's frames: each H.264 access unit (the stream starts every one with an access unit
// delimiter) and 40 ms of G.711 A-law sound.
struct CameraFrames {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::vector<uint8_t>> sounds;

    bool Read(const std::string &h264, const std::string &alaw) {
        const auto video = ReadFile(h264);
        static const uint8_t delimiter[5] = {0, 0, 0, 1, 9};
        std::vector<size_t> starts;
        // Each delimiter starts a unit that runs up to the next one. The file's size is added as a
        // last start to close the final unit: starts at 0 and 900 in 1500 bytes give the units 0
        // to 900 and 900 to 1500. Bytes before the first delimiter are dropped, and a file without
        // one gives no pictures. Adding 5 on the left keeps a file shorter than that from wrapping
        // the unsigned size.
        for (size_t i = 0; i + 5 <= video.size(); ++i)
            if (std::memcmp(&video[i], delimiter, 5) == 0)
                starts.push_back(i);
        starts.push_back(video.size());
        for (size_t k = 0; k + 1 < starts.size(); ++k)
            pictures.emplace_back(video.begin() + long(starts[k]),
                                  video.begin() + long(starts[k + 1]));
        const auto sound = ReadFile(alaw);
        // At 8000 one-byte samples a second, 40 ms are 320 bytes. An incomplete last block is
        // dropped: 1000 bytes give three blocks and leave 40 unused.
        for (size_t i = 0; i + 320 <= sound.size(); i += 320)
            sounds.emplace_back(sound.begin() + long(i), sound.begin() + long(i + 320));
        // More than 25 pictures is more than one second of video at 25 a second.
        return pictures.size() > 25 && !sounds.empty();
    }

    // A key picture carries a sequence parameter set or an IDR slice.
    static bool IsKeyPicture(const std::vector<uint8_t> &unit) {
        // Looking for the three-byte start code finds the four-byte form too, as that only has one
        // more zero in front. The low five bits of the next byte are the unit type: 0x67 gives 7
        // and 0x65 gives 5, both key, while the leading delimiter gives 9 and the search goes on.
        for (size_t i = 0; i + 3 < unit.size(); ++i)
            if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
                const int type = unit[i + 3] & 0x1f;
                if (type == 5 || type == 7)
                    return true;
            }
        return false;
    }

    // Hands frame `index` (its picture, then its sound) to `input` as a camera would.
    template <typename Input> void Feed(size_t index, Input input) const {
        StreamFrameInfo info = CameraInfo();
        // At 25 pictures a second one frame lasts 40 ms, so index 25 is stamped 1000. The picture
        // and its sound share the stamp. When the sound runs out first, the remaining pictures go
        // alone; sound blocks past the last picture are not fed.
        info.timestamp = uint32_t(index * 40);
        info.mediaKind = STREAM_MEDIA_VIDEO;
        const auto &picture = pictures[index];
        info.frameType = IsKeyPicture(picture) ? 1 : 0;
        input(picture, info);
        if (index < sounds.size()) {
            info.mediaKind = STREAM_MEDIA_AUDIO;
            info.frameType = 0;
            input(sounds[index], info);
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::printf(
            "usage: host_life <library> <work folder> <camera.avi> <camera.h264> <camera.alaw>\n");
        return 2;
    }
    const std::string work = argv[2], cameraAvi = argv[3];
    CameraFrames camera;
    if (!camera.Read(argv[4], argv[5])) {
        std::printf("FAILED: the camera frames do not read\n");
        return 1;
    }
    x11_test::X11TestServer windows;
    Library qk;
    // Connect gives the reason as text, and an empty string means that it is connected.
    if (const std::string absent = windows.Connect(); !absent.empty()) {
        std::printf("FAILED: %s\n", absent.c_str());
        return 1;
    }
    if (!qk.Open(argv[1]))
        return 1;
    auto wrote = [](const std::string &path) { std::printf("wrote %s\n", path.c_str()); };

    CHECK(qk.QK_Initial() == 0);
    // The four windows do not overlap: the players' end at x 320 and start at 330, and the slices
    // lie below them from y 250. No window hides pixels that LitPixels reads from another.
    const QK_HWND fileWindow = windows.MakeWindow(0, 0, 320, 240);
    const QK_HWND streamWindow = windows.MakeWindow(330, 0, 320, 240);
    const QK_HWND sliceWindows[2] = {windows.MakeWindow(0, 250, 160, 120),
                                     windows.MakeWindow(170, 250, 160, 120)};

    // ---- A recorded file, played in a window with sound.
    PlayerLog fileLog;
    QK_HANDLE file = nullptr;
    CHECK(qk.QK_OpenRecFile(cameraAvi.c_str(), &file) == 0 && file);
    // The callbacks are set before Play, so that the first draws and messages are counted too.
    CHECK(qk.QK_SetMSGCallBack(file, PlayerLog::OnMessage, &fileLog) == 0);
    CHECK(qk.QK_SetDrawCallBack(file, PlayerLog::OnDraw, &fileLog) == 0);
    CHECK(qk.QK_OpenSound(file) == 0);
    CHECK(qk.QK_Play(file, fileWindow) == 0);
    int total = 0;
    // The recorded file must last 6 s; the later seek to 4 s and the slice at 5 s rely on that
    // length.
    CHECK(qk.QK_GetFileTotalTime(file, &total) == 0 && total == 6);
    // Both recordings of the file: the first stops by itself after 2 s, the second by the host.
    const std::string fileRecord = work + "/records/file-timed.avi";
    const std::string fileRecord2 = work + "/records/file-second.avi";
    CHECK(qk.QK_StartRecord(file, fileRecord.c_str(), 2) == 0);
    CHECK(qk.QK_StartRecordAnother(file, fileRecord2.c_str(), 0) == 0);
    CHECK(WaitFor([&] { return fileLog.draws.load() >= 10; }));
    CHECK(WaitFor([&] { return LitPixels(windows, fileWindow, 320, 240) > 320 * 240 / 2; }));
    int width = 0, height = 0;
    CHECK(qk.QK_GetPictureSize(file, &width, &height) == 0 && width == 320 && height == 240);
    const QK_RECT quarter = {0, 0, 160, 120};
    CHECK(qk.QK_ShowRect(file, &quarter) == 0);
    CHECK(qk.QK_ShowRect(file, nullptr) == 0);

    // Paused, the picture holds; each step shows one more.
    CHECK(qk.QK_Pause(file, 1) == 0);
    // A draw already under way when the pause is asked gets 200 ms to finish before the count is
    // taken. In the next 300 ms a player that went on at 25 pictures a second would draw about
    // seven more, so an unchanged count shows the pause.
    SleepMs(200);
    const int pausedDraws = fileLog.draws.load();
    SleepMs(300);
    CHECK(fileLog.draws.load() == pausedDraws);
    CHECK(qk.QK_OneByOne(file) == 0);
    // The count must become exactly one more. It is awaited before the refresh, so that a draw
    // made by the refresh cannot be taken for the step's.
    CHECK(WaitFor([&] { return fileLog.draws.load() == pausedDraws + 1; }));
    CHECK(qk.QK_Refresh(file) == 0);
    const std::string fileSnapshot = work + "/snapshots/file.jpg";
    CHECK(qk.QK_Snapshot(file, fileSnapshot.c_str(), 0) == 0);
    wrote(fileSnapshot);
    CHECK(qk.QK_Pause(file, 0) == 0);

    // Twice the speed, back to normal; a seek forward.
    int speed = 0;
    CHECK(qk.QK_SetSpeed(file, 1) == 0 && qk.QK_GetSpeed(file, &speed) == 0 && speed == 1);
    // The file's name is printed only after the time-up message, when the recording has ended by
    // itself. The other recording has no limit and is named after the host stops it.
    CHECK(WaitFor([&] { return fileLog.timeUps.load() == 1; }));
    wrote(fileRecord);
    CHECK(qk.QK_SetSpeed(file, 0) == 0 && qk.QK_GetSpeed(file, &speed) == 0 && speed == 0);
    CHECK(qk.QK_StopRecordAnother(file) == 0);
    wrote(fileRecord2);
    CHECK(qk.QK_SetPlayTime(file, 4) == 0);
    int seconds = 0;
    // The end of the file is awaited only after the play time has reached the seek's target, so
    // the seek is seen to work before playing runs out.
    CHECK(WaitFor([&] { return qk.QK_GetPlayTime(file, &seconds) == 0 && seconds >= 4; }));
    CHECK(WaitFor([&] { return fileLog.endOfFile.load() == 1; }));
    CHECK(fileLog.firstWrites.load() == 2);
    CHECK(fileLog.otherMessages.load() == 0);
    CHECK(qk.QK_Stop(file) == 0);
    CHECK(qk.QK_CloseRecFile(file) == 0);

    // ---- Slice pictures of the file at 1 s and 5 s in windows of their own, without Play.
    QK_HANDLE slices = nullptr;
    CHECK(qk.QK_OpenRecFile(cameraAvi.c_str(), &slices) == 0 && slices);
    CHECK(qk.QK_SetSliceImage(slices, sliceWindows[0], 1) == 0);
    CHECK(qk.QK_SetSliceImage(slices, sliceWindows[1], 5) == 0);
    // Nothing calls Play on this handle, so the wait is for the slice pictures alone to fill more
    // than half of each window, 9600 of 19200 pixels.
    for (QK_HWND window : sliceWindows)
        CHECK(WaitFor([&] { return LitPixels(windows, window, 160, 120) > 160 * 120 / 2; }));
    CHECK(qk.QK_SetSliceImage(slices, sliceWindows[1], -1) == 0);
    CHECK(qk.QK_CloseRecFile(slices) == 0);
    const std::string fileJpeg = work + "/snapshots/from-file.jpg";
    CHECK(qk.QK_SnapshotFromFile(cameraAvi.c_str(), fileJpeg.c_str(), 3, 0, 80) == 0);
    wrote(fileJpeg);

    // ---- A fed camera stream, played with sound and recorded twice; its frames also go
    // straight to a stream record.
    PlayerLog streamLog;
    const StreamFrameInfo info = CameraInfo();
    QK_HANDLE stream = nullptr;
    CHECK(qk.QK_OpenStream(&info, &stream) == 0 && stream);
    const std::string direct = work + "/records/stream-direct.avi";
    QK_HANDLE record = nullptr;
    CHECK(qk.QK_OpenStreamRecord(direct.c_str(), &info, &record) == 0 && record);
    // Set before any frame is fed, because the final checks compare the counters with the exact
    // number of frames.
    CHECK(qk.QK_SetDecodeCallBack(stream, PlayerLog::OnDecode, &streamLog) == 0);
    CHECK(qk.QK_SetDrawCallBack(stream, PlayerLog::OnDraw, &streamLog) == 0);
    CHECK(qk.QK_SetMSGCallBack(stream, PlayerLog::OnMessage, &streamLog) == 0);
    CHECK(qk.QK_OpenSound(stream) == 0);
    CHECK(qk.QK_Play(stream, streamWindow) == 0);
    const std::string streamRecord = work + "/records/stream-timed.avi";
    const std::string streamRecord2 = work + "/records/stream-second.avi";
    CHECK(qk.QK_StartRecord2(stream, streamRecord.c_str(), 1, 25) == 0);
    CHECK(qk.QK_StartRecordAnother(stream, streamRecord2.c_str(), 0) == 0);
    std::atomic<int> refused{0};
    // The thread uses the camera, the library, both handles and the refusal count by reference, so
    // they must stay alive and open until the join. Nothing may return from main before it either:
    // destroying a thread that is still joinable ends the process.
    std::thread feeder([&] {
        for (size_t i = 0; i < camera.pictures.size(); ++i) {
            camera.Feed(i, [&](const std::vector<uint8_t> &bytes, const StreamFrameInfo &frame) {
                // The two calls report success differently, 1 for a queued frame and 0 for a
                // written one. A refusal of either is counted here and checked after the join.
                if (qk.QK_InputData(stream, bytes.data(), int(bytes.size()), &frame) != 1)
                    refused.fetch_add(1);
                if (qk.QK_InputRecordData(record, bytes.data(), int(bytes.size()), &frame) != 0)
                    refused.fetch_add(1);
            });
            // Feeds at about the pace of a camera, 25 frames a second, instead of filling the
            // player's queue at once.
            SleepMs(40);
        }
    });

    // ---- Talk-back capture meanwhile: G.711 A-law, 320 bytes for each 40 ms.
    struct CaptureLog {
        std::atomic<int> blocks{0};
        std::atomic<int> wrongLengths{0};
        static void QK_CALL OnData(QK_HANDLE, const void *, int length, int, void *user) {
            auto *log = static_cast<CaptureLog *>(user);
            log->blocks.fetch_add(1);
            if (length != 320)
                log->wrongLengths.fetch_add(1);
        }
    } captureLog;
    QK_HANDLE capture = nullptr;
    CHECK(qk.QK_OpenCaptureSound(&capture, STREAM_AUDIO_G711A, 8000, 16, 1) == 0 && capture);
    // Set before the capture starts, so that the first block is seen and its length checked.
    CHECK(qk.QK_SetAVDataCallBack(capture, CaptureLog::OnData, &captureLog) == 0);
    CHECK(qk.QK_StartCaptureSound(capture) == 0);
    CHECK(WaitFor([&] { return captureLog.blocks.load() >= 10; }));
    CHECK(qk.QK_StopCaptureSound(capture) == 0);
    CHECK(captureLog.wrongLengths.load() == 0);
    CHECK(qk.QK_CloseCaptureSound(capture) == 0);

    // Awaited while the feeder may still be running, as the timed recording ends in the middle of
    // the stream.
    CHECK(WaitFor([&] { return streamLog.timeUps.load() == 1; }));
    wrote(streamRecord);
    CHECK(WaitFor([&] { return LitPixels(windows, streamWindow, 320, 240) > 320 * 240 / 2; }));
    const std::string streamSnapshot = work + "/snapshots/stream.jpg";
    CHECK(qk.QK_Snapshot(stream, streamSnapshot.c_str(), 0) == 0);
    wrote(streamSnapshot);
    // Only after the join is the refusal count final and the record free of its writer, so that it
    // can be closed below.
    feeder.join();
    CHECK(refused.load() == 0);
    const int fed = int(camera.pictures.size());
    // The player may still hold queued frames when feeding ends, hence the wait. Both counts must
    // equal the number fed, so a picture dropped, repeated or drawn twice fails the check.
    CHECK(
        WaitFor([&] { return streamLog.pictures.load() == fed && streamLog.draws.load() == fed; }));
    // Each A-law byte decodes to one 16-bit sample, so a block of 320 bytes becomes 640: 150
    // blocks give 96000 bytes. The total counts all blocks read, so the sound file must not hold
    // more blocks than there are pictures to feed them with.
    CHECK(streamLog.pcmBytes.load() == int(camera.sounds.size()) * 640);
    // Starting at -1 keeps a call that leaves the value untouched from passing for an empty queue.
    int limit = 0, queued = -1, fps = 0;
    CHECK(qk.QK_GetVideoBufferInfo(stream, &limit, &queued, &fps) == 0 && queued == 0 && fps == 25);
    CHECK(qk.QK_StopRecord(stream) == -1);  // the timer stopped it
    CHECK(qk.QK_StopRecordAnother(stream) == 0);
    wrote(streamRecord2);
    CHECK(streamLog.firstWrites.load() == 2 && streamLog.otherMessages.load() == 0);
    CHECK(qk.QK_CloseSound(stream) == 0);
    CHECK(qk.QK_Stop(stream) == 0);
    CHECK(qk.QK_CloseStream(stream) == 0);
    CHECK(qk.QK_CloseStreamRecord(record) == 0);
    wrote(direct);

    // Comes after the handles are closed, and before dlclose, which may unmap the code that the
    // function pointers lead to.
    CHECK(qk.QK_Free() == 0);
    CHECK(dlclose(qk.handle) == 0);
    if (g_failures == 0)
        std::printf("host life: every step as documented\n");
    return g_failures == 0 ? 0 : 1;
}
