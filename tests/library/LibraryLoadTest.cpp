#include <gtest/gtest.h>

#include <dlfcn.h>

extern "C" {
#include <libavutil/log.h>
}

// Loading the library sets FFmpeg up before any export is called: its log is switched off.
TEST(SharedLibrary, LoadingSwitchesFfmpegLogOff) {
    av_log_set_level(AV_LOG_INFO);
    void *lib = dlopen(QK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
    EXPECT_EQ(dlclose(lib), 0);
}
