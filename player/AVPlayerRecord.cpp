// The player's two recordings and its snapshot of the picture on show. The decoder writes the
// files; the player keeps what was asked for, starts a recording at the first picture when it
// was asked for before, limits it with a timer and tells the host when the timer stopped it.
//
// Every start, stop and timer expiry runs under the recording mutex, which is never held while
// a host callback runs. A stop takes the recording's timer out under the mutex and cancels it
// after releasing it, so a timer callback that waits for the mutex meanwhile finds its timer
// gone and does nothing. A timer that fired is kept in firedTimers_ until its thread has ended;
// the close waits for all of them, so no timer callback outlives the player.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "codec/BaseDecode.h"
#include "player/AVPlayer.h"
#include "player/CreateDirectories.h"
#include "player/JpegSnapshot.h"

namespace {

// The recording path's field holds 1023 characters and its terminator; a longer path is
// refused (a cut one would name another file).
constexpr size_t kMaxRecordPath = 1023;
constexpr int kSnapshotQuality = 80;

struct RecordingOps {
    int (BasicCodec::CBaseDecode::*start)(const char *, int);
    int (BasicCodec::CBaseDecode::*stop)();
    int timeUpMessage;
    int diskFullMessage;
    CAVPlayer::TimerCallback onTimer;
};

const RecordingOps &OpsOf(int index) {
    static const RecordingOps ops[2] = {
        {&BasicCodec::CBaseDecode::StartRecord, &BasicCodec::CBaseDecode::StopRecord,
         PLAYER_MSG_RECORD_TIME_UP, PLAYER_MSG_RECORD_DISK_FULL, &CAVPlayer::OnRecordTimer},
        {&BasicCodec::CBaseDecode::StartRecordAnother, &BasicCodec::CBaseDecode::StopRecordAnother,
         PLAYER_MSG_RECORD2_TIME_UP, PLAYER_MSG_RECORD2_DISK_FULL,
         &CAVPlayer::OnRecordAnotherTimer},
    };
    return ops[index];
}

// Recordings are AVI files: the muxer that the extension names must be AVI's.
bool NamesAviMuxer(const char *path) {
    const AVOutputFormat *format = av_guess_format(nullptr, path, nullptr);
    return format && std::strcmp(format->name, "avi") == 0;
}

// Whether the recording's file can be created, found without changing what is there: a file
// that did not exist is made and removed again, one that exists is opened for writing without
// being truncated (and without waiting for the reader of a pipe).
bool CanCreateFile(const char *path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(path);
        return true;
    }
    if (errno != EEXIST)
        return false;
    fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Makes the missing folders of the path for a file that can then be created; when it cannot,
// the folders made for it are removed again. Whether the file can be created.
bool PrepareRecordingFile(const char *path) {
    std::vector<std::string> made;
    CreateDirectories(path, [&made](const char *folder) {
        const int result = ::mkdir(folder, 0777);
        if (result == 0)
            made.emplace_back(folder);
        return result;
    });
    if (CanCreateFile(path))
        return true;
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        ::rmdir(folder->c_str());
    return false;
}

}  // namespace

std::shared_ptr<qk::TimerQueue> CreateRecordTimer(uint64_t ms, CAVPlayer::TimerCallback callback,
                                                  void *player) {
    std::shared_ptr<qk::TimerQueue> queue(new (std::nothrow) qk::TimerQueue);
    if (!queue) {
        std::printf("CreateTimerQueue failed (%d)\n", ENOMEM);
        std::fflush(stdout);
        return nullptr;
    }
    const qk::TimerQueue *identity = queue.get();
    int error = 0;
    if (!queue->AddTimer(
            ms, [callback, player, identity] { callback(player, identity); }, &error)) {
        std::printf("CreateTimerQueueTimer failed (%d)\n", error);
        std::fflush(stdout);
        return nullptr;
    }
    return queue;
}

int CAVPlayer::StartRecord(int fps, const char *path, int seconds) {
    return StartRecording(0, fps, path, seconds);
}

int CAVPlayer::StartRecordAnother(int fps, const char *path, int seconds) {
    return StartRecording(1, fps, path, seconds);
}

int CAVPlayer::StopRecord() { return StopRecording(0); }

int CAVPlayer::StopRecordAnother() { return StopRecording(1); }

void CAVPlayer::OnRecordTimer(void *player, const qk::TimerQueue *timer) {
    static_cast<CAVPlayer *>(player)->OnTimer(0, timer);
}

void CAVPlayer::OnRecordAnotherTimer(void *player, const qk::TimerQueue *timer) {
    static_cast<CAVPlayer *>(player)->OnTimer(1, timer);
}

int CAVPlayer::StartRecording(int index, int fps, const char *path, int seconds) {
    if (!path || strnlen(path, kMaxRecordPath + 1) > kMaxRecordPath || !NamesAviMuxer(path))
        return -1;
    std::vector<std::shared_ptr<qk::TimerQueue>> finished;
    int result;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        TakeTimersLocked(-1, false, &finished);
        Recording &recording = recordings_[index];
        // A second start (a double click) leaves the running recording as it is.
        if (recording.state == RecordState::Running)
            return -1;
        if (!PrepareRecordingFile(path))
            return -1;
        // A file's decoder takes its stream's own rate for fps 0.
        recording.fps = fps > 0 ? fps : fileMode_.load() ? 0 : baseFrameRate_.load();
        recording.seconds = seconds;
        {
            std::lock_guard<std::mutex> paths(recordPathMutex_);
            recordPaths_[index] = path;
        }
        if (!recordSourceReady_.load()) {
            if (recording.state != RecordState::Pending)
                ++pendingRecordings_;
            recording.state = RecordState::Pending;
            return 0;
        }
        result = BeginRecordingLocked(index);
    }
    return result;
}

int CAVPlayer::BeginRecordingLocked(int index) {
    Recording &recording = recordings_[index];
    if (recording.state == RecordState::Pending)
        --pendingRecordings_;
    recording.state = RecordState::Idle;
    std::shared_ptr<CDecodeChannel> channel = Channel();
    BasicCodec::CBaseDecode *decoder = channel ? channel->Decoder() : nullptr;
    if (!decoder)
        return -1;
    std::string path;
    {
        std::lock_guard<std::mutex> paths(recordPathMutex_);
        path = recordPaths_[index];
    }
    const RecordingOps &ops = OpsOf(index);
    if ((decoder->*ops.start)(path.c_str(), recording.fps) != 0) {
        // A refused start leaves the decoder's recorder in place; it goes, so a later start can
        // succeed.
        (decoder->*ops.stop)();
        return -1;
    }
    recording.state = RecordState::Running;
    // The recording begins at a key picture, which may come well after the start: its limit
    // counts from its first written picture.
    recording.limitWaitsForFirstWrite = recording.seconds > 0;
    return 0;
}

void CAVPlayer::StartRecordLimits(uint32_t recordStatus) {
    // The first packet handed to a recording's file raises its first-write bit, or its
    // disk-full bit when that write failed.
    constexpr uint32_t kWritten[2] = {RECORD_STATUS_FIRST_WRITE_1 | RECORD_STATUS_DISK_FULL_1,
                                      RECORD_STATUS_FIRST_WRITE_2 | RECORD_STATUS_DISK_FULL_2};
    if ((recordStatus & (kWritten[0] | kWritten[1])) == 0)
        return;
    std::lock_guard<std::mutex> lock(recordMutex_);
    for (int index = 0; index < 2; ++index) {
        Recording &recording = recordings_[index];
        if ((recordStatus & kWritten[index]) == 0 || recording.state != RecordState::Running ||
            !recording.limitWaitsForFirstWrite)
            continue;
        recording.limitWaitsForFirstWrite = false;
        recording.timer =
            CreateRecordTimer(uint64_t(recording.seconds) * 1000, OpsOf(index).onTimer, this);
    }
}

int CAVPlayer::EndRecordingLocked(int index) {
    Recording &recording = recordings_[index];
    const RecordState state = recording.state;
    if (state == RecordState::Pending)
        --pendingRecordings_;
    recording.state = RecordState::Idle;
    if (state != RecordState::Running)
        return -1;
    std::shared_ptr<CDecodeChannel> channel = Channel();
    BasicCodec::CBaseDecode *decoder = channel ? channel->Decoder() : nullptr;
    return decoder ? (decoder->*OpsOf(index).stop)() : -1;
}

void CAVPlayer::TakeTimersLocked(int index, bool waitForRunning,
                                 std::vector<std::shared_ptr<qk::TimerQueue>> *out) {
    if (index >= 0 && recordings_[index].timer)
        out->push_back(std::move(recordings_[index].timer));
    for (auto it = firedTimers_.begin(); it != firedTimers_.end();) {
        // A timer's own thread never waits for itself; the others are waited for only at the
        // close, and are otherwise taken once they have finished.
        const bool take = !(*it)->OnTimerThread() && (waitForRunning || (*it)->Finished());
        if (take) {
            out->push_back(std::move(*it));
            it = firedTimers_.erase(it);
        } else {
            ++it;
        }
    }
}

int CAVPlayer::StopRecording(int index) {
    std::vector<std::shared_ptr<qk::TimerQueue>> timers;
    int result;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        TakeTimersLocked(index, false, &timers);
        result = EndRecordingLocked(index);
    }
    // Cancelled outside the mutex: a callback waiting for it finds its timer gone.
    timers.clear();
    return result;
}

void CAVPlayer::StopRecordings() {
    std::vector<std::shared_ptr<qk::TimerQueue>> timers;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        for (int index = 0; index < 2; ++index) {
            TakeTimersLocked(index, true, &timers);
            EndRecordingLocked(index);
        }
    }
    timers.clear();
}

void CAVPlayer::OnTimer(int index, const qk::TimerQueue *timer) {
    std::string path;
    int stopped;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        Recording &recording = recordings_[index];
        if (!timer || recording.timer.get() != timer)
            return;
        firedTimers_.push_back(std::move(recording.timer));
        stopped = EndRecordingLocked(index);
        std::lock_guard<std::mutex> paths(recordPathMutex_);
        path = recordPaths_[index];
    }
    // The stop's result reaches no host: a file left incomplete on a full disk is told first.
    if (stopped == AVERROR(ENOSPC))
        SendMessage(OpsOf(index).diskFullMessage, path.c_str());
    // Last: the host may start the next recording from here.
    SendMessage(OpsOf(index).timeUpMessage, path.c_str());
}

void CAVPlayer::OnRecordPicture(bool liveStream) {
    if (liveStream)
        StartPendingRecordings();
    recordSourceReady_ = true;
    if (!liveStream)
        StartPendingRecordings();
}

void CAVPlayer::StartPendingRecordings() {
    if (pendingRecordings_.load() == 0 || !recordSourceReady_.load())
        return;
    std::lock_guard<std::mutex> lock(recordMutex_);
    for (int index = 0; index < 2; ++index)
        if (recordings_[index].state == RecordState::Pending)
            BeginRecordingLocked(index);
}

int CAVPlayer::Snapshot(const char *path) {
    if (!path)
        return -1;
    CreateDirectories(path);
    std::unique_ptr<Yv12Picture[]> picture;
    int width = 0, height = 0;
    {
        // Copied under the ring mutex, which a size change takes to free the buffers, and
        // encoded after it, so that the display and decode threads go on meanwhile.
        std::lock_guard<std::recursive_mutex> ring(ringMutex_);
        const RingPicture *shown = ring_.Shown();
        if (!shown)
            return -1;
        width = ring_.Width();
        height = ring_.Height();
        const Yv12Layout layout(width, height);
        picture.reset(new (std::nothrow) Yv12Picture[layout.BufferSize()]());
        if (!picture)
            return -1;
        layout.CopyPlanes(picture.get(), shown->planes[0], shown->strides[0], shown->planes[1],
                          shown->strides[1], shown->planes[2], shown->strides[2]);
    }
    return WriteJpegSnapshot(path, picture.get(), width, height, kSnapshotQuality);
}
