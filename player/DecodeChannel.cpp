#include "player/DecodeChannel.h"

#include <cstring>
#include <new>

#include "codec/BaseDecode.h"
#include "codec/CodecDataSource.h"
#include "codec/CodecHandle.h"
#include "platform/Clock.h"
#include "platform/DiagnosticOutput.h"
#include "player/StreamCodes.h"

CDecodeChannel::CDecodeChannel(void *user, CodecFactory factory)
    : user_(user), factory_(factory ? factory : &QkInitCodec) {}

CDecodeChannel::~CDecodeChannel() {
    Close();
    // The decoder goes after its thread has ended.
    QkReleaseCodec(handle_);
    handle_ = nullptr;
}

BasicCodec::CBaseDecode *CDecodeChannel::Decoder() const {
    return handle_ ? handle_->decoder.get() : nullptr;
}

int CDecodeChannel::OpenWithRecord(const CodecOpenParam &param) {
    handle_ = factory_(&param);
    BasicCodec::CBaseDecode *decoder = Decoder();
    return decoder && decoder->Open() > 0 ? 0 : -1;
}

int CDecodeChannel::OpenPath(const char *path, int32_t fileVideoCodec) {
    if (handle_ || !path)
        return -1;
    const size_t length = strnlen(path, kMaxPathLength + 1);
    if (length > kMaxPathLength)
        return -1;
    CodecOpenParam param{};
    param.decoderType = DECODER_TYPE_FILE;
    param.sourceKind = 2;
    param.fileVideoCodec = fileVideoCodec;
    std::memcpy(param.path, path, length + 1);
    return OpenWithRecord(param);
}

int CDecodeChannel::OpenFile(const char *path) { return OpenPath(path, 0); }

int CDecodeChannel::OpenH265File(const char *path) { return OpenPath(path, DECODER_TYPE_H265); }

int CDecodeChannel::OpenStream(int videoCode, int audioCode, int width, int height, int readMode) {
    if (handle_)
        return -1;
    readMode_ = readMode;
    const DecoderChoice choice = DecoderTypeForCodes(videoCode, audioCode);
    CodecOpenParam param{};
    param.sourceKind = 0;
    param.decoderType = choice.decoderType;
    param.g726BitRate = choice.g726BitRate;
    param.width = width;
    param.height = height;
    return OpenWithRecord(param);
}

void CDecodeChannel::SetFrameCallback(FrameCallback callback) {
    frameCallback_ = callback;
    threadAllowed_ = true;
}

int CDecodeChannel::SetPlayTime(int seconds) {
    BasicCodec::CBaseDecode *decoder = Decoder();
    if (!decoder)
        return -1;
    const int result = decoder->SetPlayTime(double(seconds));
    if (result != 0)
        return result;
    ++seekCount_;
    return EnsureThread();
}

int CDecodeChannel::EnsureThread() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (closed_ || !threadAllowed_)
        return -1;
    if (thread_ && threadEnded_) {
        // The thread ended by itself at the end of a file; reading starts again.
        thread_->Join();
        thread_.reset();
    }
    if (thread_)
        return 0;
    auto thread = std::unique_ptr<qk::Thread>(new (std::nothrow) qk::Thread);
    if (!thread)
        return -1;
    stop_ = false;
    threadEnded_ = false;
    if (!thread->Start([this] { DecodeThread(); }))
        return -1;
    thread_ = std::move(thread);
    return 0;
}

bool CDecodeChannel::HasThread() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    return thread_ && !threadEnded_;
}

bool CDecodeChannel::Close() {
    if (IsDecodeThread())
        return false;
    std::unique_ptr<qk::Thread> thread;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        closed_ = true;
        thread = std::move(thread_);
    }
    // The decoder's Stop makes a read blocked in it return, so the thread sees the stop flag.
    if (BasicCodec::CBaseDecode *decoder = Decoder())
        decoder->Stop();
    stop_ = true;
    if (BasicCodec::CCodecDataSource *fed = FedQueue())
        fed->WakeWaiters();
    if (thread)
        thread->Join();
    return true;
}

BasicCodec::CCodecDataSource *CDecodeChannel::FedQueue() const {
    BasicCodec::CBaseDecode *decoder = Decoder();
    return decoder && readMode_ == READ_MODE_PACKETS ? decoder->DataSource() : nullptr;
}

CodecFrame *CDecodeChannel::ReadNextFrame() {
    BasicCodec::CBaseDecode *decoder = Decoder();
    // Memory that runs out in a read ends neither the thread nor the process: read again later.
    try {
        return decoder ? decoder->ReadFrame(readMode_) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

int CDecodeChannel::OfferFrame(CodecFrame *frame) {
    const FrameCallback callback = frameCallback_.load();
    // A handler that ran out of memory (a recording or a slice picture it started) gets the
    // same frame again after the pause, as if it had refused it.
    try {
        return callback ? callback(frame, user_) : -1;
    } catch (...) {
        return -1;
    }
}

bool CDecodeChannel::EndUnlessSought(uint64_t seeksBeforeRead) {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (seekCount_.load() != seeksBeforeRead && !closed_)
        return false;
    threadEnded_ = true;
    return true;
}

void CDecodeChannel::DecodeThread() {
    decodeThreadId_ = std::this_thread::get_id();
    CodecFrame *held = nullptr;
    uint64_t seeksBeforeRead = 0;
    while (!stop_) {
        // An end that is held (a file read without Play) is left behind by a seek.
        if (held && seekCount_.load() != seeksBeforeRead && IsEndOfInput(held))
            held = nullptr;
        if (!held) {
            seeksBeforeRead = seekCount_.load();
            held = ReadNextFrame();
        }
        if (held) {
            const int result = OfferFrame(held);
            if (result == kFrameConsumed || result == kFrameDropped) {
                held = nullptr;
                continue;
            }
            if (result == kEndThread) {
                held = nullptr;
                if (EndUnlessSought(seeksBeforeRead))
                    break;
                continue;
            }
        }
        // A fed stream with nothing queued: the next push wakes the thread, so it does not poll
        // the queue every 10 ms. (A read that gave nothing with packets queued sleeps, as every
        // other empty read.) The count is read before the stop flag: a close after this point
        // ends the wait at once.
        BasicCodec::CCodecDataSource *fed = held ? nullptr : FedQueue();
        if (fed && fed->GetCount() > 0)
            fed = nullptr;
        const uint64_t wakes = fed ? fed->WakeCount() : 0;
        if (stop_)
            break;
        if (fed)
            fed->WaitForPacket(wakes, kArrivalWaitMs);
        else
            qk::SleepMs(kRetryMs);
    }
    decodeThreadId_ = std::thread::id();
    qk::OutputDebugText("-------------Decoder Thread Exit-----------\n");
}
