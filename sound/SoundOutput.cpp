#include "sound/SoundOutput.h"

#include <new>
#include <utility>

std::unique_ptr<CSoundOutput> CSoundOutput::Create() {
    return std::unique_ptr<CSoundOutput>(new (std::nothrow) CSoundOutput);
}

CSoundOutput::~CSoundOutput() { Destroy(); }

qk::WAVEFORMATEX CSoundOutput::PlaybackFormat() {
    return qk::WAVEFORMATEX{qk::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
}

int CSoundOutput::CreatePlayer(int blockMs, std::stop_token stop) {
    if (player_)
        return -1;
    try {
        player_ = std::make_unique<CSoundPlayer>();
    } catch (const std::bad_alloc &) {
        return -1;
    }
    const qk::WAVEFORMATEX format = PlaybackFormat();
    return player_->Open(&format, blockMs, std::move(stop)) ? 0 : -1;
}

void CSoundOutput::Destroy() {
    if (!player_)
        return;
    player_->Close();
    player_.reset();
}
