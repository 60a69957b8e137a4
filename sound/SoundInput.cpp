#include "sound/SoundInput.h"

int CSoundInput::Open(int sampleRate, int bitsPerSample, int channels) {
    if (capture_)
        return -1;
    capture_ = std::make_unique<CSoundCapture>();
    const int result = capture_->Init();
    sampleRate_ = sampleRate;
    bitsPerSample_ = bitsPerSample;
    channels_ = channels;
    return result;
}

qk::WAVEFORMATEX CSoundInput::CaptureFormat() const {
    qk::WAVEFORMATEX format{};
    format.wFormatTag = qk::WAVE_FORMAT_PCM;
    format.nChannels = static_cast<uint16_t>(channels_);
    format.nSamplesPerSec = static_cast<uint32_t>(sampleRate_);
    format.nBlockAlign = static_cast<uint16_t>((bitsPerSample_ / 8) * channels_);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.wBitsPerSample = static_cast<uint16_t>(bitsPerSample_);
    format.cbSize = 0;
    return format;
}

int CSoundInput::Start() {
    if (!capture_)
        return -1;
    const qk::WAVEFORMATEX format = CaptureFormat();
    capture_->SetCallback(&CSoundInput::CaptureDataProc, this);
    return capture_->Start(&format);
}

int CSoundInput::CaptureDataProc(const uint8_t *data, int length, void *user) {
    auto *input = static_cast<CSoundInput *>(user);
    if (!input || !input->dataCallback_)
        return 0;
    return input->dataCallback_(data, length, input->user_);
}
