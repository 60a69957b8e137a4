// Every sound test case runs on the fake back end and a virtual clock, and begins without a
// process-wide playback device.
#pragma once

#include <gtest/gtest.h>

#include "SoundPatterns.h"
#include "platform/testing/FakeSound.h"
#include "sound/SoundPlayer.h"

class FakeSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        qk::SetSoundBackend(&fake_);
        qk::SetClock(&fake_.clock());
    }
    void TearDown() override {
        CSoundPlayer::ReleaseSharedDevice();
        qk::SetClock(nullptr);
        qk::SetSoundBackend(nullptr);
    }

    qk::FakeSoundBackend fake_;
};
