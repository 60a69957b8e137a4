/*
 * Answers questions about X11 windows and puts images into them. A query runs as a callback on one
 * shared connection, which is replaced when it is found broken. A draw goes through a presenter
 * with its own connection: it prepares the window, lets the caller render into shared memory or a
 * plain buffer, sends the pixels and waits for the server's verdict, which becomes a result code.
 * The graphics context is kept for the next draw into the same window and dropped when that window
 * turns out to be lost.
 */
#include "platform/X11Windows.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/DisplayFaults.h"

namespace qk {
namespace {

// Frees what XCB hands out with malloc.
template <class T> struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template <class T> using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

bool IsXid(HWND window) { return window != 0 && window < 0xE0000000u; }

xcb_connection_t *OpenConnection() {
    // One connect at a time: libXau, which the connect asks for the authorisation, keeps the
    // name of its file in a buffer shared by every thread.
    static std::mutex connecting;
    std::lock_guard<std::mutex> lock(connecting);
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the error state has to be asked for,
    // and the failed object still has to be released.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return connection;
}

// The connection that window queries use; opened on first use and again after it breaks.
// Queries run one at a time under its lock, so that a connection that broke is never closed
// under the query of another thread, and no two threads wait on it at once.
class QueryConnection {
public:
    ~QueryConnection() {
        if (connection_)
            xcb_disconnect(connection_);
    }
    // Runs `query` on the connection; false when no X server answers.
    template <class Query> bool Run(Query query) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A broken connection stays broken. The query that meets the break fails, and the next one
        // gets here and opens a new connection.
        if (connection_ && xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
        }
        if (!connection_)
            connection_ = OpenConnection();
        if (!connection_)
            return false;
        CurrentDisplayFaults().BeforeX11Query(xcb_get_file_descriptor(connection_));
        // The query runs with mutex_ held, so it must not start another query: the same thread
        // would wait for itself.
        return query(connection_);
    }

private:
    std::mutex mutex_;
    xcb_connection_t *connection_ = nullptr;
};

QueryConnection &Queries() {
    static QueryConnection connection;
    return connection;
}

template <class Query> bool QueryX(Query query) { return Queries().Run(query); }

xcb_window_t FirstRoot(xcb_connection_t *connection) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return it.rem ? it.data->root : 0;
}

HRESULT ResultOfError(xcb_connection_t *connection, xcb_generic_error_t *error) {
    // Tested first because xcb_request_check also gives null on a broken connection, which would
    // otherwise read as DD_OK.
    if (xcb_connection_has_error(connection))
        return DDERR_SURFACELOST;
    if (!error)
        return DD_OK;
    const uint8_t code = error->error_code;
    std::free(error);
    // A window, drawable or graphics context that no longer exists.
    if (code == XCB_WINDOW || code == XCB_DRAWABLE || code == XCB_G_CONTEXT)
        return DDERR_SURFACELOST;
    return DDERR_GENERIC;
}

class X11WindowsBackend : public WindowBackend {
public:
    bool Exists(HWND window) override {
        RECT rect;
        return Rectangle(window, &rect);
    }

    bool Visible(HWND window) override {
        return IsXid(window) && QueryX([&](xcb_connection_t *connection) {
                   XcbReply<xcb_get_window_attributes_reply_t> reply(
                       xcb_get_window_attributes_reply(
                           connection, xcb_get_window_attributes(connection, xcb_window_t(window)),
                           nullptr));
                   // Viewable means that the window and all its ancestors are mapped; a mapped
                   // window inside an unmapped parent does not count.
                   return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
               });
    }

    bool Rectangle(HWND window, RECT *rect) override {
        return IsXid(window) && QueryX([&](xcb_connection_t *connection) {
                   // Geometry gives a position relative to the parent, often a window manager's
                   // frame, so the window's own (0, 0) is translated to the root instead. Both
                   // requests go out before either reply is awaited, which costs one round trip. A
                   // 640 x 480 window at (100, 50) gives {100, 50, 740, 530}.
                   auto geometryCookie = xcb_get_geometry(connection, xcb_window_t(window));
                   auto originCookie = xcb_translate_coordinates(connection, xcb_window_t(window),
                                                                 FirstRoot(connection), 0, 0);
                   XcbReply<xcb_get_geometry_reply_t> geometry(
                       xcb_get_geometry_reply(connection, geometryCookie, nullptr));
                   XcbReply<xcb_translate_coordinates_reply_t> origin(
                       xcb_translate_coordinates_reply(connection, originCookie, nullptr));
                   if (!geometry || !origin)
                       return false;
                   *rect = RECT{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width,
                                origin->dst_y + geometry->height};
                   return true;
               });
    }

    std::unique_ptr<WindowDrawTarget> OpenDrawTarget() override { return X11Presenter::Connect(); }
};

}  // namespace

WindowBackend &X11WindowBackend() {
    static X11WindowsBackend backend;
    return backend;
}

std::unique_ptr<X11Presenter> X11Presenter::Connect() {
    xcb_connection_t *connection = OpenConnection();
    if (!connection)
        return nullptr;
    return std::unique_ptr<X11Presenter>(new X11Presenter(connection));
}

X11Presenter::X11Presenter(xcb_connection_t *connection) : connection_(connection) {
    if (!CurrentDisplayFaults().SharedMemoryAllowed())
        return;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection_, &xcb_shm_id);
    if (!extension || !extension->present)
        return;
    XcbReply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
    shm_ = version != nullptr;
}

X11Presenter::~X11Presenter() {
    ForgetWindow();
    DropShmSegment();
    xcb_disconnect(connection_);
}

bool X11Presenter::Broken() const { return xcb_connection_has_error(connection_) != 0; }

void X11Presenter::ForgetWindow() {
    // The graphics context is a server resource of its own that outlives its window, so it is
    // freed even when the window is gone.
    if (gc_) {
        xcb_free_gc(connection_, gc_);
        xcb_flush(connection_);
    }
    gc_ = 0;
    window_ = 0;
}

HRESULT X11Presenter::PrepareWindow(uint32_t window) {
    if (xcb_connection_has_error(connection_))
        return DDERR_SURFACELOST;
    // No round trip for the window prepared last. If it was destroyed since, the put request
    // reports it and Draw forgets the window.
    if (window == window_ && gc_)
        return DD_OK;
    ForgetWindow();
    xcb_generic_error_t *error = nullptr;
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), &error));
    if (!geometry)
        return error ? ResultOfError(connection_, error) : DDERR_SURFACELOST;
    // Only 32-bit little-endian pixels (depth 24 or 32), which our B, G, R, X images match.
    const xcb_setup_t *setup = xcb_get_setup(connection_);
    bool matches = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        // The window's depth does not tell how its pixels are stored; the server's format list
        // does. Depth 24 in 32 bits matches on a little-endian server, depth 24 packed into 24
        // bits does not.
        if (it.data->depth == geometry->depth)
            matches = it.data->bits_per_pixel == 32 &&
                      setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    }
    if (!matches || geometry->depth < 24)
        return DDERR_UNSUPPORTED;
    xcb_gcontext_t gc = xcb_generate_id(connection_);
    HRESULT result = ResultOfError(
        connection_,
        xcb_request_check(connection_, xcb_create_gc_checked(connection_, gc, window, 0, nullptr)));
    if (result != DD_OK)
        return result;
    // Stored only once the server has accepted the context, so a failure leaves gc_ at 0 and the
    // next draw prepares again.
    window_ = window;
    gc_ = gc;
    depth_ = geometry->depth;
    return DD_OK;
}

void X11Presenter::DropShmSegment() {
    if (!shmAddress_)
        return;
    // The server can only be told to detach over a working connection; our own mapping is released
    // either way.
    if (!xcb_connection_has_error(connection_)) {
        xcb_shm_detach(connection_, shmSegment_);
        xcb_flush(connection_);
    }
    shmdt(shmAddress_);
    shmAddress_ = nullptr;
    shmSize_ = 0;
}

bool X11Presenter::EnsureShmSegment(size_t bytes) {
    // The segment only grows: one of 1228800 bytes for 640 x 480 also serves 320 x 240, while 800
    // x 600 needs 1920000 and replaces it.
    if (shmAddress_ && shmSize_ >= bytes)
        return true;
    DropShmSegment();
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void *address = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null. The id is then removed by hand, since a System V
    // segment otherwise outlasts the process.
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    xcb_shm_seg_t segment = xcb_generate_id(connection_);
    // The attach is checked because a server on another machine may offer the extension yet cannot
    // reach this memory.
    xcb_generic_error_t *error =
        xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, id, 0));
    // Marked for removal at once: the memory goes when both sides have detached.
    shmctl(id, IPC_RMID, nullptr);
    if (error || xcb_connection_has_error(connection_)) {
        std::free(error);
        shmdt(address);
        return false;
    }
    shmSegment_ = segment;
    shmAddress_ = static_cast<uint8_t *>(address);
    shmSize_ = bytes;
    return true;
}

HRESULT X11Presenter::PutWithShm(uint32_t window, int x, int y, int width, int height) {
    auto cookie =
        xcb_shm_put_image_checked(connection_, window, gc_, uint16_t(width), uint16_t(height), 0, 0,
                                  uint16_t(width), uint16_t(height), int16_t(x), int16_t(y), depth_,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shmSegment_, 0);
    // The check waits until the server has read the image, so the segment may be reused.
    return ResultOfError(connection_, xcb_request_check(connection_, cookie));
}

HRESULT X11Presenter::PutPlain(uint32_t window, int x, int y, int width, int height) {
    // Requests are limited in length: send the image in strips of whole rows.
    const size_t rowBytes = size_t(width) * 4;
    // The limit counts units of 4 bytes, and 64 bytes are kept back for the request's header. With
    // a limit of 65535 units, 262076 bytes remain; an image 1000 wide has rows of 4000 bytes, so
    // 65 rows fit a strip and 480 rows take 8 strips.
    const size_t maxBytes = size_t(xcb_get_maximum_request_length(connection_)) * 4 - 64;
    const int rowsPerStrip =
        int(std::max<size_t>(1, std::min<size_t>(maxBytes / rowBytes, 0x7FFF)));
    std::vector<xcb_void_cookie_t> cookies;
    for (int row = 0; row < height; row += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, height - row);
        cookies.push_back(xcb_put_image_checked(
            connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc_, uint16_t(width), uint16_t(rows),
            int16_t(x), int16_t(y + row), 0, depth_, uint32_t(rowBytes * size_t(rows)),
            image_.data() + rowBytes * size_t(row)));
    }
    HRESULT result = DD_OK;
    // Every cookie is checked even after a failure, so that no error stays behind in the
    // connection; the first failure is the one returned.
    for (auto cookie : cookies) {
        HRESULT one = ResultOfError(connection_, xcb_request_check(connection_, cookie));
        if (result == DD_OK)
            result = one;
    }
    return result;
}

HRESULT X11Presenter::Draw(HWND window, int x, int y, int width, int height,
                           const RenderBgrx &render) {
    if (!IsXid(window))
        return DDERR_SURFACELOST;
    const uint32_t xid = uint32_t(window);
    HRESULT result = PrepareWindow(xid);
    if (result != DD_OK)
        return result;
    if (width <= 0 || height <= 0)
        return DD_OK;
    // Sizes travel in 16-bit fields. The bound also keeps the byte count within 32 bits: 32767 x
    // 32767 x 4 is 4294705156.
    if (width > 0x7FFF || height > 0x7FFF)
        return DDERR_INVALIDPARAMS;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    if (shm_ && !EnsureShmSegment(bytes))
        shm_ = false;  // the server cannot share memory with us: plain PutImage from now on
    if (shm_) {
        render(shmAddress_, width * 4);
        result = PutWithShm(xid, x, y, width, height);
    } else {
        image_.resize(bytes);
        render(image_.data(), width * 4);
        result = PutPlain(xid, x, y, width, height);
    }
    if (result == DDERR_SURFACELOST)
        ForgetWindow();
    return result;
}

}  // namespace qk
