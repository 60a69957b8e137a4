/*
 * Runs the showing side of playback: Play notes the window and starts a display thread, which
 * takes pictures from the ring at the pace StepDisplay sets and draws them through the renderer. A
 * first Play only raises recreateDisplay_; CheckDisplay makes renderer and ring when a picture
 * comes. Control calls reach the thread through atomics such as paused_ and displayFrameRate_, and
 * a wake cuts its sleep short on resume and stop. Methods that need both ring and display take the
 * ring mutex first. Sound and slice images keep their own state under their own mutexes.
 */
#include "player/AVPlayer.h"

#include <new>

#include "platform/Clock.h"
#include "platform/DiagnosticOutput.h"
#include "player/DisplayPacing.h"
#include "player/PlayerSpeed.h"

// Each display thread has its own stop flag, so a Play that starts a new thread while StopPlaying
// still joins the old one cannot clear the old one's stop.
struct CAVPlayer::DisplayThreadState {
    std::atomic<bool> stop{false};
    qk::Thread thread;
};

CAVPlayer::CAVPlayer() : CAVPlayer(DefaultPlayerSeams()) {}

CAVPlayer::CAVPlayer(PlayerSeams seams) : seams_(std::move(seams)) {}

CAVPlayer::~CAVPlayer() {
    // With the decode thread ended first, nothing refills the ring or makes the display again
    // while the steps below take them down.
    CloseChannel();
    StopPlaying();
    {
        std::lock_guard<std::mutex> lock(soundMutex_);
        soundOn_ = false;
        pcmBlockMs_ = 0;
    }
    soundSetupStop_.request_stop();
    CloseDisplay();
    FreeFrameRing();
    // No PCM comes any more (the decode thread has ended); a set-up still running finishes, at
    // once when it was waiting for the device.
    soundSetup_.Join();
    {
        std::lock_guard<std::mutex> lock(sliceMutex_);
        // The published pointer is cleared before the list is freed, so SliceImages() gives null
        // rather than a dead list.
        sliceImages_.store(nullptr, std::memory_order_release);
        sliceImagesOwner_.reset();
    }
    {
        // Released only after the join above, because the set-up thread may install its output up
        // to its last moment.
        std::lock_guard<std::mutex> lock(soundMutex_);
        sound_.reset();
    }
    qk::OutputDebugText("333333333333333333333333333333\n");
}

// ---- Callbacks ----

int CAVPlayer::SetAVDataCallBack(void *, AVDataCallBack, void *) { return 0; }

int CAVPlayer::SetMSGCallBack(void *handle, MSGCallBack fn, void *user) {
    msgCallback_.Set(handle, fn, user);
    return 0;
}

int CAVPlayer::SetDecodeCallBack(void *handle, DecodeCallBack fn, void *user) {
    decodeCallback_.Set(handle, fn, user);
    return 0;
}

int CAVPlayer::SetDrawCallBack(void *handle, DrawCallBack fn, void *user) {
    drawCallback_.Set(handle, fn, user);
    return 0;
}

void CAVPlayer::OnDisplayDraw(HDC dc, void *user) {
    auto *player = static_cast<CAVPlayer *>(user);
    // StopPlaying sets window_ to 0 before it clears the display, so a draw that comes after that
    // no longer reaches the host.
    if (!player || player->window_.load() == 0)
        return;
    player->drawCallback_.Call(
        [dc](const HostCallback<DrawCallBack>::Target &t) { t.fn(t.handle, dc, t.user); });
}

// ---- Play control ----

int CAVPlayer::Play(DisplayMode mode, HWND window) {
    // From the draw callback: the display below it on the stack must stay as it is.
    if (CallbackScope::Inside(this, CallbackScope::Kind::Draw))
        return window == window_.load() ? 0 : -1;
    std::lock_guard<std::mutex> control(controlMutex_);
    const HWND current = window_.load();
    // A Play after Play(mode, 0) comes through here again: it resumes, may reset the rates, and
    // finds the display thread already running.
    if (current == 0) {
        {
            std::lock_guard<std::recursive_mutex> display(displayMutex_);
            displayMode_ = mode;
            window_ = window;
            recreateDisplay_ = true;
        }
        SetPaused(false);
        // Without a stream frame rate, the rates and the speed factor stay as they were.
        if (streamInfo_.frameRate != 0)
            SetRates(streamInfo_.frameRate, streamInfo_.frameRate);
        if (!displayThread_) {
            auto state = std::unique_ptr<DisplayThreadState>(new (std::nothrow) DisplayThreadState);
            const uint32_t startTime = qk::TimeGetTime();
            // The thread keeps this raw pointer while the owner moves into displayThread_; moving
            // a unique_ptr leaves the state at its address.
            DisplayThreadState *raw = state.get();
            if (!state ||
                !state->thread.Start([this, raw, startTime] { DisplayThread(*raw, startTime); })) {
                std::lock_guard<std::recursive_mutex> display(displayMutex_);
                // Back to window 0, so that the next Play counts as a first one and tries to start
                // the thread again.
                window_ = 0;
                return -1;
            }
            displayThread_ = std::move(state);
        }
        playing_ = true;
        if (window == 0)
            CloseDisplay();
    } else if (window != current) {
        {
            std::lock_guard<std::recursive_mutex> display(displayMutex_);
            displayMode_ = mode;
            window_ = window;
            // Only window 0 leaves the making of a renderer to a later picture; for another window
            // ResetDisplayWindow makes one at once.
            if (window == 0)
                recreateDisplay_ = true;
        }
        // Window 0 plays on without a picture: the display goes, and the next Play is a first.
        if (window == 0)
            CloseDisplay();
        else
            ResetDisplayWindow(window);
    } else {
        std::lock_guard<std::recursive_mutex> display(displayMutex_);
        displayMode_ = mode;
    }
    return 0;
}

int CAVPlayer::Stop() {
    if (CallbackScope::Inside(this, CallbackScope::Kind::Draw))
        return -1;
    StopPlaying();
    return 0;
}

void CAVPlayer::StopPlaying() {
    std::unique_ptr<DisplayThreadState> thread;
    {
        std::lock_guard<std::mutex> control(controlMutex_);
        playing_ = false;
        // Moved out so that the join below runs without the control mutex, and a Play that comes
        // meanwhile can start a thread of its own.
        thread = std::move(displayThread_);
        std::lock_guard<std::recursive_mutex> display(displayMutex_);
        window_ = 0;
    }
    if (thread) {
        // The flag goes up before the wake, so the woken thread finds it set. No player mutex is
        // held in the join, since the thread may need the ring and display mutexes to finish its
        // step.
        thread->stop = true;
        displayWake_.Wake();
        thread->thread.Join();
    }
    std::lock_guard<std::recursive_mutex> display(displayMutex_);
    // A Play that came meanwhile keeps its picture.
    if (window_.load() == 0 && renderer_ && renderer_->display)
        renderer_->display->Clear();
}

int CAVPlayer::Pause(int flag) {
    SetPaused(flag != 0);
    return 0;
}

void CAVPlayer::SetPaused(bool paused) {
    // Pausing needs no wake: the thread reads the flag at its next step, and again under the ring
    // mutex before it takes a picture.
    paused_ = paused;
    if (!paused)
        displayWake_.Wake();
}

int CAVPlayer::OneByOne() {
    if (CallbackScope::Inside(this, CallbackScope::Kind::Draw))
        return -1;
    // Paused first, so that the display thread does not go on past the picture shown here. The
    // result is 0 even when the ring had no picture to take.
    SetPaused(true);
    ShowNextPicture();
    return 0;
}

void CAVPlayer::ShowRingPicture(const RingPicture &picture) {
    CZVDirectDisplay &display = *renderer_->display;
    // A stretched width of 0 means that nothing was stretched beforehand, and the display then
    // gets null for it.
    display.ShowPicture(picture.planes, picture.strides, ring_.Width(), ring_.Height(),
                        picture.stretched.sizes.width > 0 ? &picture.stretched : nullptr);
    // Kept for the decode thread, which stretches later pictures beforehand to the sizes the
    // display last used.
    lastStretch_.Store(display.LastStretch());
}

bool CAVPlayer::TakeAndShowNext(bool unlessPaused) {
    std::lock_guard<std::recursive_mutex> ring(ringMutex_);
    // Looked at again under the ring mutex: a pause that came before a picture was put is never
    // passed by the display thread's take of it.
    if (unlessPaused && paused_.load())
        return false;
    // The picture is taken whether or not there is a display to show it, so playing without a
    // window still empties the ring. The ring mutex stays held through the showing because the
    // picture belongs to the ring.
    const bool took = ring_.Take();
    std::lock_guard<std::recursive_mutex> display(displayMutex_);
    if (took && ring_.Shown() && renderer_ && renderer_->display) {
        // A display that runs out of memory misses this picture; the thread shows the next.
        try {
            ShowRingPicture(*ring_.Shown());
        } catch (...) {
        }
    }
    return took;
}

int CAVPlayer::ShowNextPicture() { return TakeAndShowNext() ? 0 : -2; }

int CAVPlayer::Refresh() {
    if (CallbackScope::Inside(this, CallbackScope::Kind::Draw))
        return -1;
    int result = -1;
    if (window_.load() != 0) {
        // Neither mutex is waited for: a caller that meets a busy ring or display gets -1 instead
        // of blocking. The ring is still tried first, as in the other methods.
        std::unique_lock<std::recursive_mutex> ring(ringMutex_, std::try_to_lock);
        std::unique_lock<std::recursive_mutex> display(displayMutex_, std::defer_lock);
        if (ring.owns_lock() && display.try_lock() && renderer_ && ring_.Shown()) {
            result = 0;
            if (renderer_->display) {
                ShowRingPicture(*ring_.Shown());
                // A window that is gone, hidden or was never one was not redrawn.
                if (!renderer_->display->ShownInWindow())
                    result = -1;
            }
        }
    }
    // Slice images have windows of their own, so they are redrawn even when the player has none,
    // and they do not affect the result.
    if (CSliceImageList *slices = SliceImages())
        slices->Redraw();
    return result;
}

void CAVPlayer::SetRates(int baseRate, int displayRate) {
    std::lock_guard<std::mutex> lock(rateMutex_);
    baseFrameRate_ = baseRate;
    displayFrameRate_ = displayRate;
    // New rates drop any speed set before; a caller that wants it back must call SetSpeed again.
    speedFactor_ = 1;
}

int CAVPlayer::SetSpeed(int factor) {
    std::lock_guard<std::mutex> lock(rateMutex_);
    if (factor == speedFactor_.load())
        return 0;
    if (!IsPlayableSpeedFactor(factor))
        return -1;
    // Worked out from the base rate, not from the present display rate, so factors do not
    // multiply: 4 followed by 2 plays at 2, not at 8.
    displayFrameRate_ = DisplayRateForSpeed(baseFrameRate_.load(), factor);
    speedFactor_ = factor;
    return 0;
}

int CAVPlayer::SetStreamInfo(const StreamFrameInfo *info) {
    // The base rate is kept. With a base of 25 and an info of 30, the display runs at 30 with
    // factor 1, and a later SetSpeed starts from 25 again. A rate such as 0 or 200 changes nothing
    // and still gives 0.
    if (info && info->frameRate >= 1 && info->frameRate <= 199)
        SetRates(baseFrameRate_.load(), info->frameRate);
    return 0;
}

int CAVPlayer::GetPictureSize(int *width, int *height) const {
    if (width)
        *width = ring_.Width();
    if (height)
        *height = ring_.Height();
    return 0;
}

int CAVPlayer::OpenSound() {
    std::lock_guard<std::mutex> lock(soundMutex_);
    soundOn_ = true;
    return 0;
}

int CAVPlayer::CloseSound() {
    std::lock_guard<std::mutex> lock(soundMutex_);
    soundOn_ = false;
    // The output in sound_ is left as it is; only the flag and the block length are reset.
    pcmBlockMs_ = 0;
    return 0;
}

// ---- Display and ring ----

int CAVPlayer::CheckDisplay(int width, int height) {
    // -1 also stands for nothing to do, so it is not a sign of failure by itself.
    int result = -1;
    // The common case, nothing to make, takes no lock.
    if (recreateDisplay_.load() || width != ring_.Width() || height != ring_.Height()) {
        std::lock_guard<std::recursive_mutex> ring(ringMutex_);
        std::lock_guard<std::recursive_mutex> display(displayMutex_);
        // Looked at again under the locks, because another thread may have changed the ring or the
        // display between the first look and here.
        if (recreateDisplay_.load() || width != ring_.Width() || height != ring_.Height()) {
            CloseDisplayLocked();
            const HWND window = window_.load();
            if (window != 0) {
                std::unique_ptr<CVideoRenderer> renderer =
                    seams_.makeRenderer ? seams_.makeRenderer(displayMode_, window, width, height)
                                        : nullptr;
                // Takes the ring mutex a second time on this thread, which the recursive mutex
                // allows. As it is already held, the ring-before-display order is kept.
                AllocFrameRing(width, height);
                if (renderer) {
                    if (renderer->display)
                        renderer->display->SetDrawCallback(&CAVPlayer::OnDisplayDraw, this);
                    renderer_ = std::move(renderer);
                    recreateDisplay_ = false;
                    result = 0;
                }
            }
        }
    }
    return result;
}

void CAVPlayer::CloseDisplayLocked() {
    // Expects the display mutex to be held. Without a renderer it does nothing, so closing twice
    // is harmless.
    if (!renderer_)
        return;
    if (renderer_->display) {
        renderer_->display->Clear();
        renderer_->display->Close();
    }
    renderer_.reset();
}

int CAVPlayer::CloseDisplay() {
    std::lock_guard<std::recursive_mutex> display(displayMutex_);
    CloseDisplayLocked();
    return 0;
}

int CAVPlayer::ResetDisplayWindow(HWND window) {
    std::lock_guard<std::recursive_mutex> ring(ringMutex_);
    std::lock_guard<std::recursive_mutex> display(displayMutex_);
    // The renderer is made for the ring's present size and the ring itself is left alone, so the
    // pictures waiting in it go on in the new window.
    std::unique_ptr<CVideoRenderer> renderer =
        seams_.makeRenderer
            ? seams_.makeRenderer(displayMode_, window, ring_.Width(), ring_.Height())
            : nullptr;
    if (renderer && renderer->display)
        renderer->display->SetDrawCallback(&CAVPlayer::OnDisplayDraw, this);
    CloseDisplayLocked();
    renderer_ = std::move(renderer);
    // Without a renderer for the new window, the next picture tries again.
    if (!renderer_)
        recreateDisplay_ = true;
    return 0;
}

int CAVPlayer::AllocFrameRing(int width, int height) {
    std::lock_guard<std::recursive_mutex> ring(ringMutex_);
    ring_.Allocate(width, height);
    return 0;
}

void CAVPlayer::FreeFrameRing() {
    std::lock_guard<std::recursive_mutex> ring(ringMutex_);
    ring_.Free();
}

void CAVPlayer::DisplayThread(DisplayThreadState &state, uint32_t startTime) {
    // The pacing lives on this thread's stack and is handed to each step, so a new display thread
    // starts with fresh timing.
    DisplayPacing pacing{startTime, 0};
    for (;;) {
        // The wake count is read before the stop flag: a stop that comes after this read ends
        // the sleep below at once, one that came before it is seen here.
        const uint64_t seen = displayWake_.Count();
        if (state.stop.load())
            break;
        displaySteps_.fetch_add(1, std::memory_order_relaxed);
        const DisplayStepResult step =
            StepDisplay(pacing, qk::TimeGetTime(), paused_.load(), displayFrameRate_.load(),
                        !fileMode_.load(), [this] {
                            const bool took = TakeAndShowNext(true);
                            // The time is read after the picture was shown, so the step learns
                            // when the showing ended and not only when it began.
                            return DisplayShowResult{took, qk::TimeGetTime()};
                        });
        // A step that gives 0 ms is followed by the next one at once.
        if (step.sleepMs != 0)
            displayWake_.Sleep(seen, step.sleepMs);
    }
    qk::OutputDebugText("+++++++++++++++Display Thread Exit+++++++++++++\n");
}

// ---- Slice images ----

int CAVPlayer::SetSliceImage(HWND window, int seconds) {
    // Once the list exists, this read finds it without the mutex. Two first calls at the same time
    // are sorted out by the second look, at the owner, under the mutex.
    CSliceImageList *slices = SliceImages();
    if (!slices) {
        std::lock_guard<std::mutex> lock(sliceMutex_);
        if (!sliceImagesOwner_) {
            // Each slice picture gets a display of its own; window 0 never gets one.
            auto makeRenderer = [this](HWND w, int width,
                                       int height) -> std::unique_ptr<CVideoRenderer> {
                return w != 0 && seams_.makeRenderer
                           ? seams_.makeRenderer(kDisplayModeWindow, w, width, height)
                           : nullptr;
            };
            // The list keeps a renderer maker that captures this, so it must not outlive the
            // player; the destructor frees it.
            sliceImagesOwner_.reset(new (std::nothrow) CSliceImageList(makeRenderer));
            if (!sliceImagesOwner_)
                return -1;
            // The decode thread reads the list without the mutex: it must see it whole.
            sliceImages_.store(sliceImagesOwner_.get(), std::memory_order_release);
        }
        slices = sliceImagesOwner_.get();
    }
    // Called after sliceMutex_ is released, which keeps that mutex a leaf.
    return slices->Add(window, seconds);
}

int CAVPlayer::RemoveSliceImage(HWND window) {
    CSliceImageList *slices = SliceImages();
    return slices ? slices->Remove(window) : -1;
}

// ---- State ----

bool CAVPlayer::HasDisplayThread() {
    std::lock_guard<std::mutex> control(controlMutex_);
    return displayThread_ != nullptr;
}

bool CAVPlayer::HasRenderer() {
    std::lock_guard<std::recursive_mutex> display(displayMutex_);
    return renderer_ != nullptr;
}

bool CAVPlayer::HasSoundOutput() {
    std::lock_guard<std::mutex> lock(soundMutex_);
    return sound_ != nullptr;
}

void CAVPlayer::RingState(int *readIndex, int *writeIndex, const RingPicture **shown) {
    // The picture pointer is used by the caller after this mutex is released, when the ring may
    // already have moved on, so only whether it is null can be relied on.
    std::lock_guard<std::recursive_mutex> ring(ringMutex_);
    *readIndex = ring_.ReadIndex();
    *writeIndex = ring_.WriteIndex();
    *shown = ring_.Shown();
}

int CAVPlayer::ShowRect(const RECT *rect) {
    std::lock_guard<std::recursive_mutex> display(displayMutex_);
    // The player keeps no copy of the rectangle: a call before a display exists gives -1 and has
    // to be made again later.
    if (!renderer_ || !renderer_->display)
        return -1;
    return renderer_->display->SetShowRect(rect);
}

int CAVPlayer::SetWindowMode(int mode) {
    std::lock_guard<std::recursive_mutex> display(displayMutex_);
    if (!renderer_ || !renderer_->display)
        return -1;
    renderer_->display->SetWindowMode(mode);
    return 0;
}

int CAVPlayer::SetLookAtParam(int a, const int32_t *param) {
    if (!param)
        return -1;
    // The host's five values are read before the display mutex is taken; param must point to at
    // least that many.
    int32_t copy[5];
    for (int i = 0; i < 5; ++i)
        copy[i] = param[i];
    std::lock_guard<std::recursive_mutex> display(displayMutex_);
    if (!renderer_ || !renderer_->display)
        return -1;
    renderer_->display->SetLookAtParam(a, copy);
    return 0;
}
