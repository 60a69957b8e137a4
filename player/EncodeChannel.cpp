#include "player/EncodeChannel.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/frame.h>
}

#include "codec/CodecDataSource.h"
#include "codec/Encoder.h"
#include "codec/ExternEncoder.h"
#include "codec/FfmpegPtr.h"
#include "platform/DiagnosticOutput.h"
#include "qk_player.h"

namespace {

constexpr int kEncoderBitRate = 16000;

struct EncoderChoice {
    bool extern_;  // the library's own coders (else FFmpeg's encoder)
    int codecId;
    int blockBytes;  // PCM coded per output block; 0: the whole delivery
};

EncoderChoice ChooseEncoder(int audioCode) {
    using namespace BasicCodec;
    switch (audioCode) {
    case STREAM_AUDIO_G711A: return {true, ENCODER_CODEC_G711A, CEncodeChannel::kG711BlockBytes};
    case STREAM_AUDIO_G711U: return {true, ENCODER_CODEC_G711U, CEncodeChannel::kG711BlockBytes};
    case STREAM_AUDIO_PCM16: return {true, ENCODER_CODEC_PCM_COPY, 0};
    case STREAM_AUDIO_AAC: return {false, ENCODER_CODEC_AAC, 0};
    default: return {false, ENCODER_CODEC_NONE, 0};
    }
}

}  // namespace

CEncodeChannel::CEncodeChannel() = default;

CEncodeChannel::~CEncodeChannel() { Close(); }

int CEncodeChannel::CreateEncoder(int audioCode, int sampleRate, int bitsPerSample, int channels) {
    const EncoderChoice choice = ChooseEncoder(audioCode);
    // A G.711 packet is 320 samples of 8000 Hz mono sound: any other capture would be sent as
    // noise or at the wrong speed.
    if (choice.blockBytes == kG711BlockBytes &&
        (sampleRate != 8000 || bitsPerSample != 16 || channels != 1))
        return -1;
    if (choice.extern_)
        encoder_.reset(new (std::nothrow) BasicCodec::CExternEncoder);
    else
        encoder_.reset(new (std::nothrow) BasicCodec::CEncoder);
    if (!encoder_)
        return -1;
    blockBytes_ = choice.blockBytes;
    return encoder_->Init(choice.codecId, sampleRate, bitsPerSample, channels, kEncoderBitRate);
}

void CEncodeChannel::SetOutputCallback(EncodedDataCallback callback, void *user) {
    callback_ = callback;
    user_ = user;
}

int CEncodeChannel::Start() {
    if (queue_)
        return 0;
    queue_.reset(new (std::nothrow) BasicCodec::CCodecDataSource(nullptr));
    if (!queue_)
        return -1;
    queue_->SetLimit(kQueueLimit);
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stop_ = false;
    }
    if (!thread_.Start([this] { EncodeThread(); })) {
        queue_.reset();
        return -1;
    }
    return 0;
}

void CEncodeChannel::Push(const uint8_t *data, int length) {
    if (!queue_)
        return;
    CodecPacket packet{};
    packet.data = const_cast<uint8_t *>(data);  // the queue copies it
    packet.length = length;
    if (queue_->PushData(&packet) != 1)
        return;  // a full queue drops the delivery
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        workPending_ = true;
    }
    wake_.notify_one();
}

void CEncodeChannel::Discard() {
    if (!queue_)
        return;
    queue_->Clear();
    // A pass that took its delivery before the queue was emptied stops before its next block.
    ++discards_;
    if (!OnEncodeThread())
        std::lock_guard<std::mutex> pass(passMutex_);
}

void CEncodeChannel::Close() {
    if (thread_.Joinable()) {
        {
            std::lock_guard<std::mutex> lock(wakeMutex_);
            stop_ = true;
        }
        // The thread ends at its next pass; what waits is dropped, not coded.
        queue_->Clear();
        ++discards_;
        wake_.notify_one();
        thread_.Join();
    }
    if (encoder_) {
        encoder_->Close();
        encoder_.reset();
    }
    queue_.reset();
}

int CEncodeChannel::QueuedDeliveries() const { return queue_ ? queue_->GetCount() : 0; }

void CEncodeChannel::WaitForWork() {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wake_.wait(lock, [this] { return stop_ || workPending_; });
    workPending_ = false;
}

void CEncodeChannel::EncodeThread() {
    encodeThreadId_.store(std::this_thread::get_id());
    BasicCodec::FramePtr holder(av_frame_alloc());
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(wakeMutex_);
            if (stop_)
                break;
        }
        bool took = false;
        {
            std::lock_guard<std::mutex> pass(passMutex_);
            const uint64_t discards = discards_.load();
            CodecPacket packet{};
            took = queue_->PopPacket(&packet) == 0;
            if (took) {
                if (holder)
                    EncodeDelivery(packet.data, packet.length, discards, holder.get());
                BasicCodec::CCodecDataSource::FreeBlock(packet.data);
            }
        }
        if (!took)
            WaitForWork();
    }
    qk::OutputDebugText("-------------Encoder Thread Exit-----------\n");
}

void CEncodeChannel::EncodeDelivery(const uint8_t *data, int length, uint64_t discards,
                                    AVFrame *holder) {
    if (!encoder_ || !data || length <= 0)
        return;
    // G.711 codes every whole 40 ms block of a late delivery, one packet each; a shorter tail is
    // padded with silence by the encoder, which never reads past the block it is given.
    const int step = blockBytes_ > 0 ? blockBytes_ : length;
    for (int offset = 0; offset < length; offset += step) {
        if (discards_.load() != discards)
            return;
        CodecPacket block{};
        block.data = const_cast<uint8_t *>(data + offset);
        block.length = std::min(step, length - offset);
        if (encoder_->Encode(&block, holder) == 0 && callback_)
            callback_(holder->data[0], holder->linesize[0], user_);
    }
}
