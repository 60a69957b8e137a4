// The built examples/play_file, which closes its player on 0x400, played into an X window made
// here: by then it has drawn every picture of the file (the count FFmpeg's demuxer gives).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/X11TestServer.h"

namespace {

std::string Output(const std::string &command) {
    std::string output;
    if (FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

TEST(PlayFileExample, DrawsEveryPictureOfTheFileBeforeItCloses) {
    x11_test::X11TestServer x11;
    const std::string absent = x11.Connect();
    ASSERT_TRUE(absent.empty()) << absent;  // scripts/test.sh always provides an X server
    ASSERT_TRUE(x11.LockServer());
    const xcb_window_t window = x11.MakeWindow(0, 0, 160, 120);
    const std::string pictures = Output(std::string(FFPROBE_TOOL) +
                                        " -v error -select_streams v -count_packets -show_entries "
                                        "stream=nb_read_packets -of csv=p=0 " PLAY_FILE_INPUT);
    ASSERT_GT(std::stoi(pictures), 0);
    const std::string output =
        Output("timeout 60 " PLAY_FILE_PROGRAM " " PLAY_FILE_INPUT " " + std::to_string(window));
    EXPECT_NE(output.find("\n" + std::to_string(std::stoi(pictures)) + " pictures drawn\n"),
              std::string::npos)
        << output;
}

}  // namespace
