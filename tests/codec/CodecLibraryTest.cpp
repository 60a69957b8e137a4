#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "codec/CodecLibrary.h"
#include "codec/CodecLockManager.h"
#include "platform/ZvThreadMutex.h"

TEST(CodecLockManager, CreateLockUnlockDestroy) {
    void *mutex = nullptr;
    ASSERT_EQ(CodecLockManager(&mutex, 0), 0);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(CodecLockManager(&mutex, 1), 0);
    EXPECT_EQ(CodecLockManager(&mutex, 1), 0);  // the holder may take it again
    EXPECT_EQ(CodecLockManager(&mutex, 2), 0);
    EXPECT_EQ(CodecLockManager(&mutex, 2), 0);
    EXPECT_EQ(CodecLockManager(&mutex, 3), 0);
    EXPECT_EQ(mutex, nullptr);
}

TEST(CodecLockManager, NullMutexesAndUnknownOps) {
    void *mutex = nullptr;
    EXPECT_EQ(CodecLockManager(&mutex, 1), 0);
    EXPECT_EQ(CodecLockManager(&mutex, 2), 0);
    EXPECT_EQ(CodecLockManager(nullptr, 1), 0);
    EXPECT_EQ(CodecLockManager(nullptr, 3), 0);
    mutex = reinterpret_cast<void *>(0x1);  // untouched by an unknown op
    EXPECT_EQ(CodecLockManager(&mutex, 4), 0);
    EXPECT_EQ(mutex, reinterpret_cast<void *>(0x1));
    mutex = nullptr;
    EXPECT_EQ(CodecLockManager(&mutex, 3), 0);
    EXPECT_EQ(mutex, nullptr);
    EXPECT_EQ(CodecLockManager(nullptr, 0), -1);
}

TEST(CodecLibrary, StartUpIsIdempotentAndLeavesFfmpegLogAlone) {
    const int hostLevel = av_log_get_level();
    av_log_set_level(AV_LOG_WARNING);
    UninitCodecLibrary();
    InitCodecLibrary();
    InitCodecLibrary();
    EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
    UninitCodecLibrary();
    UninitCodecLibrary();
    InitCodecLibrary();
    av_log_set_level(hostLevel);
}
