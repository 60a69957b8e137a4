// The X11 back end of the display layer, through XCB. Window queries go over one
// process-wide connection; each display device draws over a connection of its own, with the
// MIT-SHM extension where the server offers it and plain PutImage where it does not. X errors
// come back as values: one that names a destroyed window or drawable is DDERR_SURFACELOST.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/WindowBackend.h"

struct xcb_connection_t;

namespace qk {

// The back end of X11 windows (platform/WindowBackend.h).
WindowBackend &X11WindowBackend();

// The draw target of one display device.
class X11Presenter : public WindowDrawTarget {
public:
    // Null when no X server answers at DISPLAY.
    static std::unique_ptr<X11Presenter> Connect();
    ~X11Presenter() override;
    X11Presenter(const X11Presenter &) = delete;
    X11Presenter &operator=(const X11Presenter &) = delete;

    HRESULT Draw(HWND window, int x, int y, int width, int height,
                 const RenderBgrx &render) override;
    bool UsesShm() const { return shm_; }
    // The connection to the server is gone (the server went away, or a request broke it).
    bool Broken() const override;

private:
    explicit X11Presenter(xcb_connection_t *connection);
    HRESULT PrepareWindow(uint32_t window);
    void ForgetWindow();
    bool EnsureShmSegment(size_t bytes);
    void DropShmSegment();
    HRESULT PutWithShm(uint32_t window, int x, int y, int width, int height);
    HRESULT PutPlain(uint32_t window, int x, int y, int width, int height);

    xcb_connection_t *connection_;
    bool shm_ = false;
    uint32_t shmSegment_ = 0;
    uint8_t *shmAddress_ = nullptr;
    size_t shmSize_ = 0;
    uint32_t window_ = 0;
    uint32_t gc_ = 0;
    uint8_t depth_ = 0;
    std::vector<uint8_t> image_;
};

}  // namespace qk
