// The X server at DISPLAY as the window tests use it: a connection, windows made on it and their
// pixels read back. One window test at a time holds the server: windows of tests running side by
// side would cover each other, and a covered window's pixels cannot be read back.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace x11_test {

// Destroys the windows it made, disconnects and releases the server when it goes.
class X11TestServer {
public:
    X11TestServer() = default;
    X11TestServer(const X11TestServer &) = delete;
    X11TestServer &operator=(const X11TestServer &) = delete;
    ~X11TestServer() {
        if (connection_) {
            for (xcb_window_t window : windows_)
                xcb_destroy_window(connection_, window);
            xcb_disconnect(connection_);
        }
        if (lock_ >= 0)
            close(lock_);  // releases the lock
    }

    // Connects to DISPLAY, whose screen must be 24 bits deep. A server busy with the other tests'
    // connections may turn one away for a moment: tries again for up to ten seconds before
    // calling it absent. Empty when connected, otherwise why the server cannot run the tests.
    std::string Connect() {
        int error = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            connection_ = xcb_connect(nullptr, nullptr);
            error = xcb_connection_has_error(connection_);
            if (!error)
                break;
            xcb_disconnect(connection_);
            connection_ = nullptr;
            usleep(100 * 1000);
        }
        if (error)
            return "no X server at DISPLAY (xcb error " + std::to_string(error) + ")";
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        if (screen_->root_depth != 24)
            return "the X server's depth is not 24";
        return {};
    }

    // Waits until no other window test holds the server; false when the lock file fails.
    bool LockServer() {
        lock_ = open(QK_FIXTURE_DIR "/x11-display-tests.lock", O_CREAT | O_RDWR, 0600);
        return lock_ >= 0 && flock(lock_, LOCK_EX) == 0;
    }

    // A black window at (x, y) of the root, mapped by the time this returns.
    xcb_window_t MakeWindow(int x, int y, int width, int height) {
        const xcb_window_t window = xcb_generate_id(connection_);
        const uint32_t black = screen_->black_pixel;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, int16_t(x),
                          int16_t(y), uint16_t(width), uint16_t(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL,
                          &black);
        xcb_map_window(connection_, window);
        Sync();
        windows_.push_back(window);
        return window;
    }

    void DestroyWindow(xcb_window_t window) {
        xcb_destroy_window(connection_, window);
        Sync();
        windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    }

    // Returns once the server has carried out every request sent so far.
    void Sync() {
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    // The window's pixels from (x, y) of the window (its top left corner unless given) as the
    // server holds them, B, G, R, X each; empty when the window cannot be read.
    std::vector<uint8_t> ReadPixels(xcb_window_t window, int width, int height, int x = 0,
                                    int y = 0) {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> image(
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                              int16_t(x), int16_t(y), uint16_t(width),
                                              uint16_t(height), ~0u),
                                nullptr),
            &free);
        if (!image)
            return {};
        const uint8_t *data = xcb_get_image_data(image.get());
        return std::vector<uint8_t>(data, data + xcb_get_image_data_length(image.get()));
    }

    xcb_connection_t *Connection() const { return connection_; }

private:
    xcb_connection_t *connection_ = nullptr;
    xcb_screen_t *screen_ = nullptr;
    std::vector<xcb_window_t> windows_;
    int lock_ = -1;
};

}  // namespace x11_test
