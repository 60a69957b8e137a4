// Helpers of the player tests: fixtures, players opened through the exports, fed frames cut
// from a media file by FFmpeg's demuxer, and what a host's callbacks saw.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../codec/FedStreamSupport.h"
#include "qk_player.h"

namespace playertest {

inline std::string Fixture(const std::string &name) {
    return std::string(PLAYER_FIXTURE_DIR) + "/" + name;
}

inline StreamFrameInfo StreamInfo(int video, int audio, int width = 320, int height = 240,
                                  int frameRate = 25, int flags = 0) {
    StreamFrameInfo info{};
    info.videoCode = uint16_t(video);
    info.audioCode = uint16_t(audio);
    info.frameRate = uint16_t(frameRate);
    info.width = uint16_t(width);
    info.height = uint16_t(height);
    info.streamFlags = uint16_t(flags);
    return info;
}

// Closes the player when it goes out of scope (QK_CloseStream closes either kind).
struct PlayerCloser {
    void operator()(void *handle) const { QK_CloseStream(handle); }
};
using Player = std::unique_ptr<void, PlayerCloser>;

inline Player OpenStream(const StreamFrameInfo &info) {
    QK_HANDLE handle = nullptr;
    if (QK_OpenStream(&info, &handle) != 0)
        return nullptr;
    return Player(handle);
}

inline Player OpenFile(const std::string &path) {
    QK_HANDLE handle = nullptr;
    if (QK_OpenRecFile(path.c_str(), &handle) != 0)
        return nullptr;
    return Player(handle);
}

// Feeds one packet of a media file as a camera would hand it over.
inline int Feed(QK_HANDLE player, const fed_stream_test::Unit &unit, int video, int audio,
                uint32_t timestamp) {
    StreamFrameInfo info = StreamInfo(video, audio);
    info.mediaKind = unit.stream == 0 ? STREAM_MEDIA_VIDEO : STREAM_MEDIA_AUDIO;
    info.frameType = unit.key ? 1 : 0;
    info.timestamp = timestamp;
    return QK_InputData(player, unit.bytes.data(), int(unit.bytes.size()), &info);
}

// Waits until `done` holds; false after `limitMs` (a bound that only catches hangs).
inline bool WaitFor(const std::function<bool()> &done, int limitMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What the decode, draw and message callbacks of one player received.
struct CallbackLog {
    std::mutex mutex;
    std::vector<std::string> pictureMd5s;  // guarded by mutex
    std::vector<int16_t> pcm;              // guarded by mutex
    std::vector<uint8_t> lastPicture;      // guarded by mutex: Y, U, V without row gaps
    std::vector<int> pcmKinds;             // guarded by mutex
    int lastWidth = 0, lastHeight = 0;     // guarded by mutex
    std::atomic<int> pictures{0};
    std::atomic<int> draws{0};
    std::atomic<int> endOfFile{0};
    std::atomic<int> otherMessages{0};

    static void QK_CALL OnDecode(QK_HANDLE, uint8_t *p0, uint8_t *p1, uint8_t *p2, int stride0,
                                 int stride1, const DecodeFrameInfo *info, void *user) {
        auto *log = static_cast<CallbackLog *>(user);
        std::lock_guard<std::mutex> lock(log->mutex);
        if (info->kind == DECODE_FRAME_PCM) {
            EXPECT_EQ(p1, nullptr);
            EXPECT_EQ(p2, nullptr);
            EXPECT_EQ(stride1, 0);
            const auto *samples = reinterpret_cast<const int16_t *>(p0);
            log->pcm.insert(log->pcm.end(), samples, samples + stride0 / 2);
            return;
        }
        CodecFrame frame{};
        frame.planes[0] = p0, frame.planes[1] = p1, frame.planes[2] = p2;
        frame.strides[0] = stride0, frame.strides[1] = stride1, frame.strides[2] = stride1;
        log->pictureMd5s.push_back(fed_stream_test::PictureMd5(frame, info->width, info->height));
        log->lastWidth = info->width;
        log->lastHeight = info->height;
        log->lastPicture.clear();
        const int w[3] = {info->width, info->width / 2, info->width / 2};
        const int h[3] = {info->height, info->height / 2, info->height / 2};
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < h[p]; ++y)
                log->lastPicture.insert(log->lastPicture.end(),
                                        frame.planes[p] + y * frame.strides[p],
                                        frame.planes[p] + y * frame.strides[p] + w[p]);
        log->pictures.fetch_add(1);
    }
    static void QK_CALL OnDraw(QK_HANDLE, QK_HDC, void *user) {
        static_cast<CallbackLog *>(user)->draws.fetch_add(1);
    }
    static void QK_CALL OnMessage(QK_HANDLE, int message, const char *path, void *user) {
        auto *log = static_cast<CallbackLog *>(user);
        if (message == PLAYER_MSG_END_OF_FILE && path == nullptr)
            log->endOfFile.fetch_add(1);
        else
            log->otherMessages.fetch_add(1);
    }
    void Attach(QK_HANDLE player) {
        QK_SetDecodeCallBack(player, OnDecode, this);
        QK_SetDrawCallBack(player, OnDraw, this);
        QK_SetMSGCallBack(player, OnMessage, this);
    }
};

}  // namespace playertest
