// Sound player figures:
//  1. CPU time of the refill and mixer threads for 1 and 16 players playing 8 kHz sound through
//     ALSA (a null device paced by the clock), per second of sound, beside aplay's CPU time for
//     the same amount of sound into the same device, and beside the CPU time of the thread
//     wake-ups alone that the players need (one per block and player, one per mixer step).
//  2. Latency from Push to the block being played: on the fake device (checked: at most two
//     blocks) and through ALSA (a file device; a sound card adds its own buffer, 60 ms).
#include <alsa/asoundlib.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/testing/FakeSound.h"
#include "sound/SoundOutput.h"

namespace {

double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

std::vector<uint8_t> Tone(size_t bytes, int seed) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        int16_t s = static_cast<int16_t>(((i / 2 + seed) % 64) * 300 - 9600) | 1;
        data[i] = static_cast<uint8_t>(s & 0xFF);
        data[i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
    return data;
}

std::string g_dir;

// Routes the default device to a file (for the latency) or to the null device (for the CPU time,
// so that the file system's cost is not counted). ALSA reads its configuration once a process.
void ConfigureAlsa(bool toFile) {
    char pattern[] = "/tmp/qk-sound-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_dir = pattern;
    std::ofstream config(g_dir + "/asoundrc");
    if (toFile)
        config << "pcm.!default { type asym playback.pcm { type file slave.pcm \"null\" format "
                  "\"raw\" file \""
               << g_dir << "/played.raw\" } capture.pcm \"null\" }\n";
    else
        config << "pcm.!default { type asym playback.pcm \"null\" capture.pcm \"null\" }\n";
    config.close();
    const std::string path = std::string(snd_config_topdir()) + "/alsa.conf:" + g_dir + "/asoundrc";
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
}

// What one wake-up of a waiting thread costs on this machine: two threads passing a turn back
// and forth through a condition variable, CPU time per hand-over.
double WakeUpCostUs() {
    std::mutex mutex;
    std::condition_variable turn;
    int next = 0;
    const int rounds = 20000;
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            std::unique_lock<std::mutex> lock(mutex);
            turn.wait(lock, [&] { return next == 1; });
            next = 0;
            turn.notify_one();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        next = 1;
        turn.notify_one();
        turn.wait(lock, [&] { return next == 0; });
    }
    other.join();
    return (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * 1e6 / (2.0 * rounds);
}

// Plays `players` players for `seconds` of real time, each fed a 40 ms block every 40 ms by this
// thread (standing for the decode threads), and gives the CPU seconds of all other threads.
double PlayersCpu(int players, int seconds) {
    std::vector<std::unique_ptr<CSoundOutput>> outputs;
    for (int i = 0; i < players; ++i) {
        outputs.push_back(CSoundOutput::Create());
        if (outputs.back()->CreatePlayer(40) != 0) {
            std::fprintf(stderr, "no ALSA device\n");
            std::exit(1);
        }
    }
    auto block = Tone(640, 0);
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID),
                 self0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; tick < seconds * 25; ++tick) {
        for (auto &output : outputs)
            output->Player()->Push(block.data(), 640);
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    const double others = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) -
                          (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - self0);
    outputs.clear();
    return others;
}

// The wake-ups that playing `players` players needs, and nothing else: a thread that sleeps 40 ms
// at a time and then sets one event for each of `players` threads waiting on it, as the mixer
// does for the refill threads of 40 ms blocks. Gives the CPU seconds of all threads but this one.
double WakeUpsAloneCpu(int players, int seconds) {
    std::vector<std::unique_ptr<qk::Event>> events;
    std::vector<qk::Event *> all;
    for (int i = 0; i < players; ++i) {
        events.push_back(std::make_unique<qk::Event>(qk::Event::Mode::AutoReset));
        all.push_back(events.back().get());
    }
    std::atomic<bool> quit{false};
    std::vector<std::thread> sleepers;
    for (qk::Event *event : all)
        sleepers.emplace_back([&quit, event] {
            while (!quit)
                event->Wait();
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID),
                 self0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::thread timer([&] {
        auto next = std::chrono::steady_clock::now();
        for (int tick = 0; tick < seconds * 25; ++tick) {
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
            qk::SetEvents(all.data(), all.size());
        }
    });
    timer.join();
    const double others = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) -
                          (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - self0);
    quit = true;
    qk::SetEvents(all.data(), all.size());
    for (std::thread &sleeper : sleepers)
        sleeper.join();
    return others;
}

// CPU seconds aplay takes to play `seconds` of 8 kHz sound into the same device.
double AplayCpu(int seconds) {
    const std::string file = g_dir + "/aplay.raw";
    std::vector<uint8_t> sound;
    for (int i = 0; i < seconds * 25; ++i) {
        auto block = Tone(640, i);
        sound.insert(sound.end(), block.begin(), block.end());
    }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(sound.data()), std::streamsize(sound.size()));
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const std::string command = "aplay -q -t raw -f S16_LE -c 1 -r 8000 " + file;
    if (std::system(command.c_str()) != 0)
        return -1;
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return (secs(after.ru_utime) + secs(after.ru_stime)) -
           (secs(before.ru_utime) + secs(before.ru_stime));
}

void CpuFigures() {
    std::printf(
        "wake-up of a waiting thread on this machine: %.1f us of CPU (the refill threads of 16 "
        "players wake 400 times a second, the mixer 25 times)\n",
        WakeUpCostUs());
    const int seconds = 3;
    for (int players : {1, 16}) {
        const double ours = PlayersCpu(players, seconds);
        const double soundSeconds = double(players) * seconds;
        const double peer = AplayCpu(players * seconds);
        std::printf(
            "cpu %2d players: %.3f ms per second of sound per player, %.3f%% of one core in all "
            "(goal for 16: < 1%%); aplay %.3f ms per second of sound; ratio ours/aplay %.2f\n",
            players, ours * 1000 / soundSeconds, ours * 100 / seconds, peer * 1000 / soundSeconds,
            peer > 0 ? ours / peer : 0.0);
        const double wakeUps = WakeUpsAloneCpu(players, seconds);
        std::printf("    the wake-ups alone (a thread sleeping 40 ms at a time, then waking %d "
                    "threads through "
                    "events; no sound): %.3f%% of one core; ratio ours/wake-ups %.2f\n",
                    players, wakeUps * 100 / seconds, wakeUps > 0 ? ours / wakeUps : 0.0);
    }
}

void FakeLatency() {
    qk::FakeSoundBackend fake;
    // In the steps the ALSA driver mixes.
    fake.SetMaxStepFrames(qk::kMaxMixStepFrames);
    qk::SetSoundBackend(&fake);
    qk::SetClock(&fake.clock());
    {
        auto output = CSoundOutput::Create();
        output->CreatePlayer(40);
        CSoundPlayer *player = output->Player();
        uint8_t none = 0;
        player->Push(&none, 0);
        fake.Advance(1000);
        uint64_t worst = 0, total = 0;
        const int pushes = 32;
        for (int i = 0; i < pushes; ++i) {
            fake.Advance(static_cast<uint32_t>(37 * i % 320));
            const uint64_t pushedAt = fake.FramesPlayed();
            auto block = Tone(640, i);
            player->Push(block.data(), 640);
            fake.Advance(4 * 320);
            auto log = fake.Played();
            uint64_t heard = pushedAt;
            while (heard < log.size() && log[heard] == 0)
                ++heard;
            worst = std::max(worst, heard - pushedAt);
            total += heard - pushedAt;
        }
        std::printf(
            "latency fake: mean %.1f ms, worst %.1f ms over %d pushes at 40 ms blocks; at most two "
            "blocks (80 ms): %s\n",
            total / 8.0 / pushes, worst / 8.0, pushes, worst <= 640 ? "yes" : "NO");
    }
    CSoundPlayer::ReleaseSharedDevice();
    qk::SetClock(nullptr);
    qk::SetSoundBackend(nullptr);
}

void AlsaLatency() {
    const std::string played = g_dir + "/played.raw";
    auto output = CSoundOutput::Create();
    output->CreatePlayer(40);
    CSoundPlayer *player = output->Player();
    uint8_t none = 0;
    player->Push(&none, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double worst = 0, total = 0;
    const int pushes = 16;
    for (int i = 0; i < pushes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * i % 40 + 100));
        std::ifstream in(played, std::ios::binary | std::ios::ate);
        const auto seen = static_cast<size_t>(in.tellg());
        auto block = Tone(640, i);
        const auto pushedAt = std::chrono::steady_clock::now();
        player->Push(block.data(), 640);
        double ms = -1;
        while (std::chrono::steady_clock::now() - pushedAt < std::chrono::seconds(2)) {
            std::ifstream file(played, std::ios::binary);
            std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                       std::istreambuf_iterator<char>()};
            if (std::any_of(bytes.begin() + std::min(seen, bytes.size()), bytes.end(),
                            [](uint8_t b) { return b != 0; })) {
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               pushedAt)
                         .count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        worst = std::max(worst, ms);
        total += ms;
    }
    std::printf("latency ALSA (file device, clock-paced): mean %.1f ms, worst %.1f ms over %d "
                "pushes at 40 ms "
                "blocks (a sound card adds its buffer, 60 ms)\n",
                total / pushes, worst, pushes);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) == "cpu") {
        ConfigureAlsa(false);
        CpuFigures();
        std::filesystem::remove_all(g_dir);
        return 0;
    }
    ConfigureAlsa(true);
    FakeLatency();
    AlsaLatency();
    std::fflush(stdout);
    // The CPU figures need the null device, hence a process of their own.
    const std::string self = std::string(argv[0]) + " cpu";
    const int result = std::system(self.c_str());
    std::filesystem::remove_all(g_dir);
    return result == 0 ? 0 : 1;
}
