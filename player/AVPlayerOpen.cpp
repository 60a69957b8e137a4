// Opening a player on its source, feeding a live stream and the calls that reach the decoder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "codec/BaseDecode.h"
#include "player/AVPlayer.h"
#include "player/StreamCodes.h"

namespace {

// Converts a decoder time to whole seconds, cutting toward zero: 12.9 gives 12 and -0.5 gives 0.
// NaN and both infinities give 0. The clamp has to come before the cast, because converting a
// double outside the range of int is undefined.
int WholeSeconds(double seconds) {
    if (!std::isfinite(seconds))
        return 0;
    return int(std::trunc(std::clamp(seconds, -2147483648.0, 2147483647.0)));
}

}  // namespace

// Hands out a counted reference taken under the lock. The caller's copy keeps the channel object
// alive even if CloseChannel empties channel_ in the meantime, so callers take one copy and work
// on that.
std::shared_ptr<CDecodeChannel> CAVPlayer::Channel() {
    std::lock_guard<std::mutex> lock(channelMutex_);
    return channel_;
}

int CAVPlayer::OpenFileChannel(const char *path, bool rawH265) {
    std::shared_ptr<CDecodeChannel> channel;
    {
        std::lock_guard<std::mutex> lock(channelMutex_);
        if (channel_)
            return -1;
        channel.reset(new (std::nothrow) CDecodeChannel(this, seams_.openCodec));
        if (!channel)
            return -1;
        // The channel is published before the file is opened, so a second open arriving meanwhile
        // is refused, while the open itself runs without holding the mutex. After a failed open
        // the channel stays here, and OpenFileChannel refuses again until CloseChannel has taken
        // it out.
        channel_ = channel;
    }
    const int result = rawH265 ? channel->OpenH265File(path) : channel->OpenFile(path);
    if (result != 0)
        return result;
    // With dropping off, a full ring answers kFull and OnFileFrame has the same picture offered
    // again, so a file waits for the display.
    dropWhenFull_ = false;
    fileMode_ = true;
    channel->SetFrameCallback(&CAVPlayer::FileFrameProc);
    return 0;
}

int CAVPlayer::OpenFile(const char *path) { return OpenFileChannel(path, false); }

int CAVPlayer::OpenFile2(const char *path, int type) {
    return OpenFileChannel(path, type == STREAM_VIDEO_H265);
}

int CAVPlayer::OpenStream(const StreamFrameInfo *info) {
    if (!info)
        return -1;
    std::shared_ptr<CDecodeChannel> channel;
    {
        std::lock_guard<std::mutex> lock(channelMutex_);
        // A player is opened once; a second open changes nothing.
        if (channel_ && channel_->Handle())
            return -1;
        // A channel without a handle is used again here, whereas OpenFileChannel refuses any
        // existing channel.
        if (!channel_)
            channel_.reset(new (std::nothrow) CDecodeChannel(this, seams_.openCodec));
        channel = channel_;
    }
    streamInfo_ = *info;
    if (!channel)
        return -1;
    if (DropWhenFullForStreamFlags(info->streamFlags))
        dropWhenFull_ = true;
    const int result = channel->OpenStream(info->videoCode, info->audioCode, info->width,
                                           info->height, ReadModeForStreamFlags(info->streamFlags));
    channel->SetFrameCallback(&CAVPlayer::StreamFrameProc);
    fileMode_ = false;
    return result;
}

// Seeks through the channel and not through the player's own SetPlayTime, so picturesDelivered_ is
// left as it stands.
int CAVPlayer::StartDecoding() {
    std::shared_ptr<CDecodeChannel> channel = Channel();
    if (!channel || !channel->Decoder())
        return -1;
    // A file seeks to its start; whatever that gives, the thread must run.
    channel->SetPlayTime(0);
    return channel->EnsureThread();
}

int CAVPlayer::InputData(const void *data, int length, const StreamFrameInfo *info) {
    std::shared_ptr<CDecodeChannel> channel = Channel();
    if (!channel || !data || length <= 0 || !info)
        return -1;
    PacketCodes codes;
    if (info->mediaKind == STREAM_MEDIA_VIDEO)
        codes = VideoPacketCodes(info->videoCode, info->frameType);
    else if (info->mediaKind == STREAM_MEDIA_AUDIO)
        codes = AudioPacketCodes(info->audioCode);
    else
        return -1;
    BasicCodec::CBaseDecode *decoder = channel->Decoder();
    if (!decoder)
        return -1;
    // Zeroed first, so that fields not set below reach the decoder as 0.
    CodecPacket packet{};
    packet.type = codes.type;
    packet.subtype = codes.subtype;
    packet.timestamp = info->timestamp;
    packet.data = static_cast<uint8_t *>(const_cast<void *>(data));
    packet.length = length;
    return decoder->InputData(&packet);
}

int CAVPlayer::Close() {
    // Refused from inside one of this player's callbacks: closing joins the decode thread, which
    // runs such callbacks and would wait for itself.
    if (CallbackScope::Inside(this))
        return -1;
    StopPlaying();
    CloseChannel();
    return 0;
}

// Unlike Close, leaves playing as it is and takes down only the recordings and the channel.
int CAVPlayer::CloseCodec() {
    if (CallbackScope::Inside(this))
        return -1;
    CloseChannel();
    return 0;
}

void CAVPlayer::CloseChannel() {
    StopRecordings();
    std::shared_ptr<CDecodeChannel> channel;
    {
        std::lock_guard<std::mutex> lock(channelMutex_);
        // Once moved out, later calls get a null channel. The join below must run outside this
        // lock, since the decode thread takes the same mutex through Channel() in its frame
        // handlers.
        channel = std::move(channel_);
    }
    // Joins the decode thread; a call still holding the channel frees it later.
    if (channel)
        channel->Close();
    // A start that raced the close found the channel still there: its timer goes too.
    StopRecordings();
}

int CAVPlayer::SetPlayTime(int seconds) {
    std::shared_ptr<CDecodeChannel> channel = Channel();
    if (!channel)
        return -1;
    const int result = channel->SetPlayTime(seconds);
    // A file's decode-callback time goes on from the target of the seek, which is at most the
    // file's end.
    if (result == 0 && fileMode_.load()) {
        double target = std::max(seconds, 0);
        BasicCodec::CBaseDecode *decoder = channel->Decoder();
        if (const double total = decoder ? decoder->GetTotalTime() : 0.0; total > 0)
            target = std::min(target, total);
        // With a seek to 100, a total of 60.5 and a base rate of 25, the target is 60.5 and the
        // count 1512. The next picture is then number 1513, reported as 1513 / 25 = 60 seconds.
        const double count = target * baseFrameRate_.load();
        // The limit is applied as a double, before the cast, so a far target cannot overflow the
        // int.
        picturesDelivered_ = int(std::min(count, double(INT32_MAX)));
    }
    return result;
}

int CAVPlayer::GetPlayTime(int *seconds) {
    std::shared_ptr<CDecodeChannel> channel = Channel();
    if (!seconds || !channel)
        return -1;
    // A live stream reports the timestamp of the last picture handled while playing, as it came; a
    // file asks the decoder for its position.
    if (!fileMode_.load()) {
        *seconds = int(lastPictureTime_.load());
        return 0;
    }
    BasicCodec::CBaseDecode *decoder = channel->Decoder();
    *seconds = decoder ? WholeSeconds(decoder->GetPlayTime()) : 0;
    return 0;
}

int CAVPlayer::GetFileTotalTime(int *seconds) {
    std::shared_ptr<CDecodeChannel> channel = Channel();
    if (!seconds || !channel)
        return -1;
    // A channel without a decoder still succeeds, with a total of 0.
    BasicCodec::CBaseDecode *decoder = channel->Decoder();
    *seconds = decoder ? WholeSeconds(decoder->GetTotalTime()) : 0;
    return 0;
}

int CAVPlayer::SetFrameCache(int count) {
    std::shared_ptr<CDecodeChannel> channel = Channel();
    BasicCodec::CBaseDecode *decoder = channel ? channel->Decoder() : nullptr;
    return decoder ? decoder->SetFrameCache(count) : -1;
}

int CAVPlayer::ResetVideoBuffer() {
    std::shared_ptr<CDecodeChannel> channel = Channel();
    BasicCodec::CBaseDecode *decoder = channel ? channel->Decoder() : nullptr;
    return decoder ? decoder->ResetBuffer() : -1;
}

int CAVPlayer::GetVideoBufferInfo(int *limit, int *queued) {
    std::shared_ptr<CDecodeChannel> channel = Channel();
    BasicCodec::CBaseDecode *decoder = channel ? channel->Decoder() : nullptr;
    if (!limit || !queued || !decoder)
        return -1;
    return decoder->GetBufferInfo(limit, queued);
}
