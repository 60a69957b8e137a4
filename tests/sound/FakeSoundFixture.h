// Every sound test case runs on the fake back end and a virtual clock, and begins without a
// process-wide playback device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/FakeSound.h"
#include "sound/SoundPlayer.h"

class FakeSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        qk::SetSoundBackend(&fake);
        qk::SetClock(&fake.clock());
    }
    void TearDown() override {
        CSoundPlayer::ReleaseSharedDevice();
        qk::SetClock(nullptr);
        qk::SetSoundBackend(nullptr);
    }

    // 8000 Hz frames of one block of `ms` at 16000 bytes a second.
    static uint32_t Frames(uint32_t bytes) { return bytes / 2; }

    // A block of PCM with no zero sample, different for each `seed`.
    static std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
        std::vector<uint8_t> data(bytes);
        uint32_t x = seed * 2654435761u + 1;
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            x = x * 1103515245u + 12345u;
            int16_t s = static_cast<int16_t>((x >> 16) | 1);
            data[i] = static_cast<uint8_t>(s & 0xFF);
            data[i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
        }
        return data;
    }

    static std::vector<int16_t> Samples(const std::vector<uint8_t> &bytes) {
        std::vector<int16_t> samples(bytes.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return samples;
    }

    qk::FakeSoundBackend fake;
};
