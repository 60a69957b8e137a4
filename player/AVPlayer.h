// The player behind a handle of the player interface: it owns the decode channel of its source,
// the display of the host's window, the sound output and the frame ring between the decode
// thread (which puts decoded pictures in) and the display thread (which takes one every
// 1000 / display rate ms and shows it). The display thread is the play clock: the speed changes
// only its rate, pause stops only its taking, and a file is paced because its decode thread
// cannot put into a full ring.
//
// Lock order: control mutex, then ring mutex, then display mutex, then (only through the exports
// a DrawCallBack may call) any of the others; the decode thread's stretch mutex comes before the
// ring mutex. The recording mutex is taken before the
// recording-path and channel mutexes and the decoder's recorder locks; the sound, rate, channel,
// recording-path and slice mutexes, the display wake's, the slice list's, the decode channel's
// thread mutex and each callback's own are leaves. A timer is cancelled (which waits for its
// callback) with no player mutex held but, from a DrawCallBack, ring and display, which no timer
// callback takes. No player mutex is held while the DecodeCallBack or the MSGCallBack runs; the
// DrawCallBack runs with the display mutex held (and the ring mutex on the display thread and in
// OneByOne).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "display/DisplayMode.h"
#include "display/VideoRenderer.h"
#include "platform/Thread.h"
#include "platform/TimerQueue.h"
#include "player/AVBase.h"
#include "player/DecodeChannel.h"
#include "player/DisplayWake.h"
#include "player/FrameRing.h"
#include "player/HostCallback.h"
#include "player/PlayerSeams.h"
#include "player/SliceImageList.h"
#include "player/StretchedPicture.h"
#include "qk_player.h"

class CAVPlayer final : public CAVBase {
public:
    static constexpr int kDefaultFrameRate = 25;

    CAVPlayer();
    explicit CAVPlayer(PlayerSeams seams);
    CAVPlayer(const CAVPlayer &) = delete;
    CAVPlayer &operator=(const CAVPlayer &) = delete;
    // Closes the decode channel, stops, closes the display and the sound. Not from inside a
    // callback of this player (Close says so first).
    ~CAVPlayer();

    // ---- Callbacks (each setter: see HostCallback) ----
    int SetAVDataCallBack(void *handle, AVDataCallBack fn, void *user) override;
    int SetMSGCallBack(void *handle, MSGCallBack fn, void *user) override;
    int SetDecodeCallBack(void *handle, DecodeCallBack fn, void *user);
    int SetDrawCallBack(void *handle, DrawCallBack fn, void *user);

    // ---- Opening and feeding ----
    // 0, or -1 (an open before, a null or too long path, a source that does not open; the
    // channel then stays until CloseCodec).
    int OpenFile(const char *path);
    // As OpenFile; type 150 opens a raw H.265 file.
    int OpenFile2(const char *path, int type);
    int OpenStream(const StreamFrameInfo *info);
    // Starts the decode thread after a successful open (a file is sought to its start first):
    // 0, or -1 without decoder or when the thread could not be started.
    int StartDecoding();
    // 1 queued, -8 the queue is full, -1 (no decoder, null data or info, length 0 or less, a
    // media kind that is neither video nor sound).
    int InputData(const void *data, int length, const StreamFrameInfo *info);
    // Stop and CloseCodec: 0, or -1 with nothing changed from inside a callback of this player.
    int Close();

    // ---- Play control ----
    // 0; -1 when the display thread could not start, or for another window from inside this
    // player's DrawCallBack. Window 0 plays without a picture and closes the display.
    int Play(DisplayMode mode, HWND window);
    // 0; -1 from inside this player's DrawCallBack.
    int Stop();
    int Pause(int flag);
    int OneByOne();
    // 0, or -2 when no picture waits.
    int ShowNextPicture();
    // 0 shown again; -1 without window, renderer or picture on show, when the ring or the
    // display is busy, or from inside this player's DrawCallBack.
    int Refresh();
    // The factor (1, 2, 4, 8, -2, -4, -8): 0 set or unchanged, -1 refused.
    int SetSpeed(int factor);
    int GetSpeed() const { return speedFactor_.load(); }
    int SetStreamInfo(const StreamFrameInfo *info);
    int GetPictureSize(int *width, int *height) const;
    int OpenSound();
    int CloseSound();
    int SetPlayTime(int seconds);
    int GetPlayTime(int *seconds);
    int GetFileTotalTime(int *seconds);
    int SetFrameCache(int count);
    int ResetVideoBuffer();
    int GetVideoBufferInfo(int *limit, int *queued);
    int GetDisplayFrameRate() const { return displayFrameRate_.load(); }
    int GetBaseFrameRate() const { return baseFrameRate_.load(); }
    int ShowRect(const RECT *rect);
    int SetWindowMode(int mode);
    int SetLookAtParam(int a, const int32_t *param);

    // ---- Recordings and snapshots ----
    // Recording 1 (StartRecord) and recording 2 (StartRecordAnother), each to its own AVI file.
    // 0 started, or pending until the first picture when none has come yet; -1 for a null path,
    // one of 1024 bytes or more, one whose extension does not name the AVI muxer, a folder that
    // cannot be made, a file that cannot be created (checked at the call without changing a file
    // that is there; the folders made for it go again), while that recording runs (nothing is
    // then changed), or when the decoder refuses. fps 0 or less: a file records at its stream's
    // rate, a live stream at the base rate of the moment. seconds above 0 limit the recording,
    // counted from its first written picture; the host then gets 0x103 (0x107) with the path on a
    // timer thread, after 0x101 (0x105) when the file could not be completed for lack of space.
    int StartRecord(int fps, const char *path, int seconds);
    int StartRecordAnother(int fps, const char *path, int seconds);
    // The decoder's result: 0 stopped; -1 when that recording does not run (a pending start is
    // cancelled) or without decode channel.
    int StopRecord();
    int StopRecordAnother();
    // The picture on show as a JPEG of quality 80: 0, or -1 (null path, no picture on show, the
    // file not written whole). Makes the folders of the path first.
    int Snapshot(const char *path);
    // The timers' callbacks: stop the recording and tell the host, when `timer` is still the
    // recording's (a stop may have taken it meanwhile).
    using TimerCallback = void (*)(void *player, const qk::TimerQueue *timer);
    static void OnRecordTimer(void *player, const qk::TimerQueue *timer);
    static void OnRecordAnotherTimer(void *player, const qk::TimerQueue *timer);

    // ---- Slice images ----
    // A picture of the file at seconds (0 or more) shown in window: makes the slice list on
    // first use and adds the request. 0; -1 when memory runs out.
    int SetSliceImage(HWND window, int seconds);
    // Removes a request of window: 0, or -1 when no request was ever made.
    int RemoveSliceImage(HWND window);
    // Null until the first SetSliceImage.
    CSliceImageList *SliceImages() const { return sliceImages_.load(std::memory_order_acquire); }

    // ---- Display and ring ----
    // For each picture while playing (decode thread): makes renderer and ring again after a
    // Play or on a change of size. 0 when it made them, else -1.
    int CheckDisplay(int width, int height);
    int CloseDisplay();
    int ResetDisplayWindow(HWND window);
    int AllocFrameRing(int width, int height);
    void FreeFrameRing();
    // Stops the decoder's reads and the decode thread and destroys the channel: 0, or -1 from
    // inside a callback of this player (it runs on the thread this would wait for).
    int CloseCodec();

    // ---- Frame handlers (decode thread) ----
    static int StreamFrameProc(CodecFrame *frame, void *player);
    static int FileFrameProc(CodecFrame *frame, void *player);
    // 0, 1 or -5.
    int OnStreamFrame(const CodecFrame *frame);
    // 0, -1, -5 or -10.
    int OnFileFrame(const CodecFrame *frame);
    // 0 stored, 1 dropped, -5 full.
    int PutPicture(uint8_t *const planes[3], const int strides[3], int width, int height,
                   const AVFrame *frame = nullptr, StretchedPicture *stretched = nullptr);
    // A picture the decode thread was offered: put into the ring by a reference to the
    // decoder's own frame where the decoder hands one out, else copied; stretched beforehand
    // as the display last stretched pictures down to a quarter of their area or less.
    int PutDecodedPicture(const CodecFrame *frame);
    // 0 pushed, else -1. The first block with sound on and a block length starts the set-up
    // of the sound output on a thread of its own, so that a device that takes long to open (or
    // retries before it gives up) does not hold up the pictures; blocks that come before the
    // output is ready are not played.
    int PlaySound(const uint8_t *data, int length);

    // The DisplayDrawCallback of every display the player makes.
    static void OnDisplayDraw(HDC dc, void *player);

    // ---- State, for the interface and tests ----
    HWND Window() const { return window_.load(); }
    bool IsPlaying() const { return playing_.load(); }
    bool IsPaused() const { return paused_.load(); }
    bool IsFileMode() const { return fileMode_.load(); }
    bool DropsWhenFull() const { return dropWhenFull_.load(); }
    int PcmBlockMs() const { return pcmBlockMs_.load(); }
    bool PictureArrived() const { return pictureArrived_.load(); }
    int PicturesDelivered() const { return picturesDelivered_.load(); }
    bool HasDisplayThread();
    // How many steps the display threads of this player have made.
    uint64_t DisplaySteps() const { return displaySteps_.load(); }
    bool HasRenderer();
    bool HasSoundOutput();
    // The ring's read and write index and whether a picture is on show.
    void RingState(int *readIndex, int *writeIndex, const RingPicture **shown);
    std::shared_ptr<CDecodeChannel> Channel();

private:
    struct DisplayThreadState;

    // Variants without the re-entry checks, for the destructor.
    void StopPlaying();
    void CloseChannel();
    void CloseDisplayLocked();
    bool RingIsFull();
    // Shows a picture of the ring on the display (both mutexes held) and notes how the display
    // stretched it.
    void ShowRingPicture(const RingPicture &picture);
    // Takes the next picture and shows it: whether one was taken (none while paused when
    // unlessPaused, as the display thread asks).
    bool TakeAndShowNext(bool unlessPaused = false);
    // Pauses or resumes the display thread's taking; a resume wakes it.
    void SetPaused(bool paused);
    void DisplayThread(DisplayThreadState &state, uint32_t startTime);
    // First Play rates of a live stream, SetStreamInfo and the first picture of a file: the
    // display (and base) rate and the normal speed.
    void SetRates(int baseRate, int displayRate);
    int OpenFileChannel(const char *path, bool rawH265);
    // Hands a picture or PCM block to the DecodeCallBack: false when none is set (or for any
    // other kind of frame).
    bool DeliverToDecodeCallback(const CodecFrame *frame, bool file);
    // Sends the recording messages of a frame's RecordStatusFlags.
    void SendRecordMessages(uint32_t recordStatus);
    void SendMessage(int code, const char *path);
    // The body of the sound set-up thread: makes the output and installs it.
    void SetUpSound(int blockMs);

    // ---- Recordings ----
    enum class RecordState { Idle, Pending, Running };
    struct Recording {
        RecordState state = RecordState::Idle;
        int fps = 0;
        int seconds = 0;
        // The timer that limits the running recording; null when there is none.
        std::shared_ptr<qk::TimerQueue> timer;
        // A limit that waits for the recording's first written picture to start its timer.
        bool limitWaitsForFirstWrite = false;
    };
    int StartRecording(int index, int fps, const char *path, int seconds);
    int StopRecording(int index);
    // With recordMutex_ held: the start of a recording whose fields are stored, the decoder's
    // stop, and taking the timers that can go (all, or only the finished ones).
    int BeginRecordingLocked(int index);
    int EndRecordingLocked(int index);
    void TakeTimersLocked(int index, bool waitForRunning,
                          std::vector<std::shared_ptr<qk::TimerQueue>> *out);
    void OnTimer(int index, const qk::TimerQueue *timer);
    // A frame's RecordStatusFlags (decode thread): a recording's first write, or the failed write
    // that stands for it on a full disk, starts the timer of its limit.
    void StartRecordLimits(uint32_t recordStatus);
    // Each picture, playing or not (decode thread): a live stream's pending starts run before it
    // counts as arrived (so at its second picture), a file's after (at its first).
    void OnRecordPicture(bool liveStream);
    void StartPendingRecordings();
    // Both recordings stopped and every timer gone (the close).
    void StopRecordings();

    // The ring is empty and its last picture was shown (decode thread).
    bool AllPicturesShown();
    // Sends 0x400 for the end of a file, unless this end was told already (decode thread).
    void TellEndOfFile();
    // Counts a picture handed to a file's DecodeCallBack: the new count.
    int CountDeliveredPicture();

    // Whether the slice images used a file's frame up (decode thread): a picture after which a
    // request is current, the file having been sought to its time; or, while a request waits,
    // a frame that is not a picture, so that reading goes on to the next picture.
    bool ServeSliceImages(const CodecFrame *frame);

    const PlayerSeams seams_;

    // Guarded by controlMutex_: the display thread (with its own stop flag); writes of
    // playing_ and window_ (window_ also under displayMutex_).
    std::mutex controlMutex_;
    std::unique_ptr<DisplayThreadState> displayThread_;

    // Guarded by ringMutex_ (recursive: a thread that holds it may take it again).
    std::recursive_mutex ringMutex_;
    FrameRing ring_;

    // Guarded by displayMutex_ (recursive): the renderer and every call into the display; the
    // display mode; writes of window_ and recreateDisplay_.
    std::recursive_mutex displayMutex_;
    std::unique_ptr<CVideoRenderer> renderer_;
    DisplayMode displayMode_ = kDisplayModeWindow;

    // Guarded by soundMutex_: the sound output, its set-up thread (joined by the destructor,
    // which first asks soundSetupStop_, so that a set-up still waiting for the device gives up)
    // and whether it was started; writes of soundOn_ and pcmBlockMs_.
    std::mutex soundMutex_;
    std::unique_ptr<PlayerSound> sound_;
    qk::Thread soundSetup_;
    bool soundSetupStarted_ = false;
    std::stop_source soundSetupStop_;  // thread-safe

    // Guarded by rateMutex_: writes of the frame rates and the speed factor.
    std::mutex rateMutex_;

    // Guarded by channelMutex_: the decode channel, shared with the calls that use it so that
    // a close elsewhere cannot free it under them.
    std::mutex channelMutex_;
    std::shared_ptr<CDecodeChannel> channel_;

    // Guarded by recordMutex_, never held while a host callback runs: both recordings, and
    // the timers that fired, kept until they have finished.
    std::mutex recordMutex_;
    Recording recordings_[2];
    std::vector<std::shared_ptr<qk::TimerQueue>> firedTimers_;

    // Guarded by sliceMutex_: the owner of the slice list, made once and kept until the
    // destructor, which frees it after the decode thread has ended. sliceImages_ publishes it.
    std::mutex sliceMutex_;
    std::unique_ptr<CSliceImageList> sliceImagesOwner_;

    // Guarded by recordPathMutex_: the paths the recording messages name.
    std::mutex recordPathMutex_;
    std::string recordPaths_[2];

    // Wakes the display thread (its own leaf mutex).
    DisplayWake displayWake_;

    // Guarded by stretchMutex_ (taken by the decode thread, before the ring mutex): the picture
    // the next stretch beforehand is made in, and its scaler.
    std::mutex stretchMutex_;
    StretchedPicture spareStretched_;
    qk::ScalerCache stretchScaler_;
    // The display's LastStretch().
    SharedStretchSizes lastStretch_;

    // Read without a lock by the other threads.
    std::atomic<HWND> window_{0};
    std::atomic<bool> playing_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> recreateDisplay_{false};
    std::atomic<int> baseFrameRate_{kDefaultFrameRate};
    std::atomic<int> displayFrameRate_{kDefaultFrameRate};
    std::atomic<int> speedFactor_{1};
    std::atomic<bool> soundOn_{false};
    std::atomic<int> pcmBlockMs_{0};
    std::atomic<bool> dropWhenFull_{false};
    std::atomic<bool> fileMode_{false};
    std::atomic<bool> pictureArrived_{false};
    // A picture has come, playing or not: recordings start at once instead of waiting.
    std::atomic<bool> recordSourceReady_{false};
    std::atomic<int> pendingRecordings_{0};
    std::atomic<uint32_t> lastPictureTime_{0};
    std::atomic<int> picturesDelivered_{0};
    std::atomic<uint64_t> displaySteps_{0};
    std::atomic<CSliceImageList *> sliceImages_{nullptr};

    HostCallback<DecodeCallBack> decodeCallback_{this, CallbackScope::Kind::Decode};
    HostCallback<DrawCallBack> drawCallback_{this, CallbackScope::Kind::Draw};
    HostCallback<MSGCallBack> msgCallback_{this, CallbackScope::Kind::Message};

    // Written by OpenStream before the decode thread starts; Play reads its frame rate.
    StreamFrameInfo streamInfo_{};
    // Decode thread only: the frame on offer was refused before (its messages went out); the
    // channel's seek count when 0x400 was last sent, none before the first.
    bool reoffer_ = false;
    std::optional<uint64_t> endToldAtSeek_;
};

// Arms a timer queue whose one timer calls callback(player, the queue) after ms milliseconds on
// a thread of its own; null, with "CreateTimerQueue failed (%d)" or "CreateTimerQueueTimer
// failed (%d)" on standard output, when it cannot be made.
std::shared_ptr<qk::TimerQueue> CreateRecordTimer(uint64_t ms, CAVPlayer::TimerCallback callback,
                                                  void *player);
