// What a player makes through replaceable factories: its decoder handle, the renderer of its
// window and its sound output. Players made through the interface use the real ones; tests give
// their own to see and script the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "display/DisplayMode.h"
#include "display/VideoRenderer.h"
#include "player/DecodeChannel.h"

// Where a player's PCM goes once its sound output is made.
class PlayerSound {
public:
    virtual ~PlayerSound() = default;
    // Hands the block to the sound player: 0, or -1 when the output has no sound player.
    virtual int Push(const uint8_t *data, int length) = 0;
};

struct PlayerSeams {
    // The decoder handle of an open (null: QkInitCodec).
    CodecFactory openCodec = nullptr;
    // A renderer for the window at a picture size: with a display for the modes that make one
    // (its Init result not looked at), without for modes 1 and 2; null when none can be made.
    std::function<std::unique_ptr<CVideoRenderer>(DisplayMode mode, HWND window, int width,
                                                  int height)>
        makeRenderer;
    // The sound output, with a sound player opened for blocks of blockMs; null when none can
    // be made. `stop` is asked when the player closes: an open still waiting for the device then
    // gives up.
    std::function<std::unique_ptr<PlayerSound>(int blockMs, std::stop_token stop)> makeSound;
};

// The real factories: CVideoRenderer with CDirectDraw, CSoundOutput with CSoundPlayer.
PlayerSeams DefaultPlayerSeams();
