/*
 * Supplies the factories that connect a player to the real display and sound classes.
 * DefaultPlayerSeams fills in the renderer and sound factories and leaves openCodec at its null
 * default. Both factories report failure by returning null and pass ownership to the caller.
 */
#include "player/PlayerSeams.h"

#include <new>
#include <utility>

#include "sound/SoundOutput.h"

namespace {

// The player's sound through a CSoundOutput and its one CSoundPlayer.
class SoundOutputSound final : public PlayerSound {
public:
    explicit SoundOutputSound(std::unique_ptr<CSoundOutput> output) : output_(std::move(output)) {}
    int Push(const uint8_t *data, int length) override {
        CSoundPlayer *player = output_->Player();
        if (!player)
            return -1;
        player->Push(data, length);
        return 0;
    }

private:
    std::unique_ptr<CSoundOutput> output_;
};

std::unique_ptr<CVideoRenderer> MakeWindowRenderer(DisplayMode mode, HWND window, int width,
                                                   int height) {
    CVideoRenderer *renderer = nullptr;
    CVideoRenderer::Create(&renderer);
    // Owned before the display is made, so the renderer is freed on every way out.
    std::unique_ptr<CVideoRenderer> owned(renderer);
    // The renderer is returned whatever CreateDisplay reports, so a caller must test for the
    // display itself.
    if (owned && DisplayModeMakesDisplay(mode))
        CVideoRenderer::CreateDisplay(mode, &renderer, window, width, height);
    return owned;
}

std::unique_ptr<PlayerSound> MakeSoundOutput(int blockMs, std::stop_token stop) {
    std::unique_ptr<CSoundOutput> output = CSoundOutput::Create();
    if (!output)
        return nullptr;
    // A sound player that did not open stays with the output; its pushes are then refused.
    output->CreatePlayer(blockMs, std::move(stop));
    // If this allocation fails, the result is null and the output is freed on return.
    return std::unique_ptr<PlayerSound>(new (std::nothrow) SoundOutputSound(std::move(output)));
}

}  // namespace

PlayerSeams DefaultPlayerSeams() {
    PlayerSeams seams;
    seams.makeRenderer = MakeWindowRenderer;
    seams.makeSound = MakeSoundOutput;
    return seams;
}
