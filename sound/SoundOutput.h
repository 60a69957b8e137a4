// The sound output of a player: at most one sound player, opened with the one playback format
// (16-bit mono PCM at 8000 Hz).
#pragma once

#include <memory>
#include <stop_token>

#include "sound/SoundPlayer.h"

class CSoundOutput {
public:
    static std::unique_ptr<CSoundOutput> Create();
    CSoundOutput(const CSoundOutput &) = delete;
    CSoundOutput &operator=(const CSoundOutput &) = delete;
    ~CSoundOutput();

    // -1 at once when a player exists; otherwise makes and keeps one and opens it: 0 when it
    // opened, -1 when it did not (the player stays all the same). `stop` ends the open's wait for
    // the device (CSoundPlayer::Open).
    int CreatePlayer(int blockMs, std::stop_token stop = {});
    // Closes and destroys the player, if any.
    void Destroy();
    CSoundPlayer *Player() const { return player_.get(); }

    // The playback format of every sound player.
    static qk::WAVEFORMATEX PlaybackFormat();

private:
    CSoundOutput() = default;
    std::unique_ptr<CSoundPlayer> player_;
};
