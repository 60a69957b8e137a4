// The frame handlers: what a player does with each frame its decode thread reads.
#include <cstdint>
#include <cstdlib>

#include "codec/BaseDecode.h"
#include "player/AVPlayer.h"

namespace {

constexpr int kHoldFrame = -1;
constexpr int kLiveBlockMs = 40;
// A file's PCM block of n bytes lasts 1000 / (16000 / n) ms; n outside this gives no length.
constexpr int kMaxFilePcmBlock = 16000;

bool IsPicture(const CodecFrame *frame) { return frame->kind == FRAME_KIND_PICTURE; }
bool IsPcm(const CodecFrame *frame) { return frame->kind == FRAME_KIND_PCM; }

}  // namespace

int CAVPlayer::StreamFrameProc(CodecFrame *frame, void *player) {
    return static_cast<CAVPlayer *>(player)->OnStreamFrame(frame);
}

int CAVPlayer::FileFrameProc(CodecFrame *frame, void *player) {
    return static_cast<CAVPlayer *>(player)->OnFileFrame(frame);
}

int CAVPlayer::OnStreamFrame(const CodecFrame *frame) {
    const bool firstOffer = !reoffer_;
    if (firstOffer && IsPicture(frame))
        OnRecordPicture(true);
    int result = CDecodeChannel::kFrameDropped;
    if (playing_.load()) {
        if (IsPicture(frame)) {
            CheckDisplay(frame->width, frame->height);
            result = PutDecodedPicture(frame);
            pictureArrived_ = true;
            lastPictureTime_ = frame->timestamp;
        } else if (IsPcm(frame)) {
            int expected = 0;
            pcmBlockMs_.compare_exchange_strong(expected, kLiveBlockMs);
            PlaySound(frame->planes[0], frame->strides[0]);
            result = CDecodeChannel::kFrameConsumed;
        }
    } else {
        CloseDisplay();
    }
    if (result != FrameRing::kFull)
        DeliverToDecodeCallback(frame, false);
    if (firstOffer)
        SendRecordMessages(frame->recordStatus);
    reoffer_ = result == FrameRing::kFull;
    return result;
}

int CAVPlayer::OnFileFrame(const CodecFrame *frame) {
    const bool firstOffer = !reoffer_;
    if (firstOffer && IsPicture(frame))
        OnRecordPicture(false);
    int result = kHoldFrame;
    if (playing_.load()) {
        if (IsPicture(frame)) {
            pictureArrived_ = true;
            const bool made = CheckDisplay(frame->width, frame->height) == 0;
            if (made && frame->frameRate >= 1 && frame->frameRate <= 200) {
                std::lock_guard<std::mutex> lock(rateMutex_);
                if (baseFrameRate_.load() == displayFrameRate_.load())
                    baseFrameRate_ = displayFrameRate_ = frame->frameRate;
            }
            result = PutDecodedPicture(frame);
        } else if (IsPcm(frame)) {
            const int length = frame->strides[0];
            if (length >= 1 && length <= kMaxFilePcmBlock) {
                int expected = 0;
                pcmBlockMs_.compare_exchange_strong(expected, 1000 / (kMaxFilePcmBlock / length));
            }
            PlaySound(frame->planes[0], length);
            result = CDecodeChannel::kFrameConsumed;
        } else if (CDecodeChannel::IsEndOfInput(frame)) {
            // The end of the file, or of the connection it was read from. It is held until the
            // display has shown every picture before it, so that a host that closes on 0x400
            // misses none; then it is told once and the decode thread ends (a later seek starts
            // it again).
            reoffer_ = false;
            if (!AllPicturesShown())
                return kHoldFrame;
            TellEndOfFile();
            return CDecodeChannel::kEndThread;
        }
    } else {
        CloseDisplay();
    }
    if (result != FrameRing::kFull && DeliverToDecodeCallback(frame, true))
        result = CDecodeChannel::kFrameConsumed;
    // The messages go out before the slice images may use the frame up.
    if (firstOffer)
        SendRecordMessages(frame->recordStatus);
    if (ServeSliceImages(frame)) {
        reoffer_ = false;
        return CDecodeChannel::kFrameConsumed;
    }
    // An end held while not playing (a host that only decodes): told once all the same.
    if (CDecodeChannel::IsEndOfInput(frame))
        TellEndOfFile();
    // A held end carries no messages, and a seek makes the channel leave it behind unoffered:
    // the frame after it is a first offer.
    reoffer_ = (result == FrameRing::kFull || result == kHoldFrame) &&
               !CDecodeChannel::IsEndOfInput(frame);
    return result;
}

bool CAVPlayer::AllPicturesShown() {
    // The display thread holds the ring mutex from taking a picture until it was shown.
    std::lock_guard<std::recursive_mutex> ring(ringMutex_);
    return ring_.IsEmpty();
}

void CAVPlayer::TellEndOfFile() {
    // One end is told once however often it is offered; a seek makes the next end a new one.
    std::shared_ptr<CDecodeChannel> channel = Channel();
    if (!channel)
        return;
    const uint64_t seeks = channel->SeekCount();
    if (endToldAtSeek_ == seeks)
        return;
    endToldAtSeek_ = seeks;
    SendMessage(PLAYER_MSG_END_OF_FILE, nullptr);
}

int CAVPlayer::CountDeliveredPicture() {
    // The count stays at the top of 32 bits instead of turning negative.
    int count = picturesDelivered_.load();
    while (count < INT32_MAX && !picturesDelivered_.compare_exchange_weak(count, count + 1)) {
    }
    return count < INT32_MAX ? count + 1 : count;
}

bool CAVPlayer::ServeSliceImages(const CodecFrame *frame) {
    CSliceImageList *slices = SliceImages();
    if (!slices)
        return false;
    int next = -1;
    if (IsPicture(frame)) {
        next = slices->OnPicture(frame->planes, frame->strides, frame->width, frame->height);
    } else if (!slices->HasWaitingRequests()) {
        return false;
    } else if (CDecodeChannel::IsEndOfInput(frame)) {
        // An end held while not playing: the next request still finds its picture by a seek.
        // With a request current already, the end stays held as without slice images.
        next = slices->ServeNext();
    } else {
        return true;
    }
    if (next < 0)
        return false;
    SetPlayTime(next);
    return true;
}

bool CAVPlayer::DeliverToDecodeCallback(const CodecFrame *frame, bool file) {
    const bool picture = IsPicture(frame);
    if (!picture && !IsPcm(frame))
        return false;
    return decodeCallback_.Call([&](const HostCallback<DecodeCallBack>::Target &t) {
        DecodeFrameInfo info{};
        if (picture) {
            info.width = frame->width;
            info.height = frame->height;
        }
        info.kind = picture ? DECODE_FRAME_PICTURE : DECODE_FRAME_PCM;
        if (file) {
            const int delivered = picture ? CountDeliveredPicture() : picturesDelivered_.load();
            const int base = baseFrameRate_.load();
            info.time = base > 0 ? delivered / base : 0;
            info.frameRate = base;
        } else {
            info.time = int32_t(frame->timestamp);
        }
        // A PCM block carries only its samples: the other planes may belong to a picture the
        // decoder has already let go.
        uint8_t *p1 = picture ? frame->planes[1] : nullptr;
        uint8_t *p2 = picture ? frame->planes[2] : nullptr;
        const int stride1 = picture ? frame->strides[1] : 0;
        t.fn(t.handle, frame->planes[0], p1, p2, frame->strides[0], stride1, &info, t.user);
    });
}

void CAVPlayer::SendMessage(int code, const char *path) {
    msgCallback_.Call(
        [&](const HostCallback<MSGCallBack>::Target &t) { t.fn(t.handle, code, path, t.user); });
}

void CAVPlayer::SendRecordMessages(uint32_t recordStatus) {
    StartRecordLimits(recordStatus);
    if (recordStatus == 0 || !msgCallback_.IsSet())
        return;
    std::string paths[2];
    {
        std::lock_guard<std::mutex> lock(recordPathMutex_);
        paths[0] = recordPaths_[0];
        paths[1] = recordPaths_[1];
    }
    if (recordStatus & RECORD_STATUS_DISK_FULL_1)
        SendMessage(PLAYER_MSG_RECORD_DISK_FULL, paths[0].c_str());
    else if (recordStatus & RECORD_STATUS_FIRST_WRITE_1)
        SendMessage(PLAYER_MSG_RECORD_FIRST_WRITE, paths[0].c_str());
    if (recordStatus & RECORD_STATUS_DISK_FULL_2)
        SendMessage(PLAYER_MSG_RECORD2_DISK_FULL, paths[1].c_str());
    else if (recordStatus & RECORD_STATUS_FIRST_WRITE_2)
        SendMessage(PLAYER_MSG_RECORD2_FIRST_WRITE, paths[1].c_str());
}

int CAVPlayer::PutDecodedPicture(const CodecFrame *frame) {
    const std::shared_ptr<CDecodeChannel> channel = Channel();
    BasicCodec::CBaseDecode *decoder = channel ? channel->Decoder() : nullptr;
    const AVFrame *decoded = decoder ? decoder->PictureFrame(frame) : nullptr;
    const StretchSizes sizes = lastStretch_.Load();
    std::lock_guard<std::mutex> lock(stretchMutex_);
    StretchedPicture *stretched = nullptr;
    // Made here, where the decoder has just written the picture, a stretch costs the display
    // thread no reading of the whole picture from memory; it pays where a window is much
    // smaller than the picture (and the picture goes into the ring, not dropped).
    if (sizes.width > 0 && sizes.sourceHeight == frame->height &&
        sizes.sourceWidth <= frame->width &&
        int64_t(sizes.width) * sizes.height * 4 <=
            int64_t(sizes.sourceWidth) * sizes.sourceHeight &&
        frame->planes[0] && frame->planes[1] && frame->planes[2] && !RingIsFull() &&
        spareStretched_.Make(frame->planes, frame->strides, sizes, stretchScaler_))
        stretched = &spareStretched_;
    return PutPicture(frame->planes, frame->strides, frame->width, frame->height, decoded,
                      stretched);
}

bool CAVPlayer::RingIsFull() {
    std::lock_guard<std::recursive_mutex> ring(ringMutex_);
    return ring_.IsFull();
}

int CAVPlayer::PutPicture(uint8_t *const planes[3], const int strides[3], int width, int height,
                          const AVFrame *frame, StretchedPicture *stretched) {
    int result;
    {
        std::lock_guard<std::recursive_mutex> ring(ringMutex_);
        result = ring_.Put(planes, strides, width, height, dropWhenFull_.load(), frame, stretched);
    }
    if (result == FrameRing::kStored)
        displayWake_.Wake();
    return result;
}

int CAVPlayer::PlaySound(const uint8_t *data, int length) {
    std::lock_guard<std::mutex> lock(soundMutex_);
    if (!soundOn_.load())
        return -1;
    if (sound_)
        return sound_->Push(data, length) == 0 ? 0 : -1;
    // The first block starts making the output and is not heard, nor are those that come
    // while the output is being made. An output that could not be made is not tried again.
    const int blockMs = pcmBlockMs_.load();
    if (blockMs > 0 && seams_.makeSound && !soundSetupStarted_)
        soundSetupStarted_ = soundSetup_.Start([this, blockMs] { SetUpSound(blockMs); });
    return -1;
}

void CAVPlayer::SetUpSound(int blockMs) {
    // Memory that runs out here leaves the player without sound, as a device that did not open.
    std::unique_ptr<PlayerSound> sound;
    try {
        sound = seams_.makeSound(blockMs, soundSetupStop_.get_token());
    } catch (...) {
        return;
    }
    std::lock_guard<std::mutex> lock(soundMutex_);
    sound_ = std::move(sound);
}
