#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::atomic<int> g_hostMessages{0};

void CountHostMessage(void *, int, const char *, va_list) { ++g_hostMessages; }

}  // namespace

// FFmpeg's log level and callback are process-wide: loading the library leaves a host's own as
// they were, and the host's messages still reach its callback.
TEST(SharedLibrary, LoadingLeavesHostFfmpegLogAsSet) {
    const int testLevel = av_log_get_level();
    av_log_set_level(AV_LOG_VERBOSE);
    av_log_set_callback(CountHostMessage);

    void *lib = dlopen(QK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    ASSERT_NE(dlsym(lib, "QkInitCodec"), nullptr);
    EXPECT_EQ(av_log_get_level(), AV_LOG_VERBOSE);
    g_hostMessages = 0;
    av_log(nullptr, AV_LOG_ERROR, "a host's message\n");
    EXPECT_EQ(g_hostMessages, 1);
    EXPECT_EQ(dlclose(lib), 0);

    av_log_set_callback(av_log_default_callback);
    av_log_set_level(testLevel);
}
