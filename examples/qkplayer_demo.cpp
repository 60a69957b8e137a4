// qkplayer_demo: the player's main job from a host's side. It makes a camera-like stream (H.264
// with G.711 A-law sound) with the ffmpeg tool, opens a player on it, feeds it frame by frame as
// a camera's host would, and plays it in an X11 window of its own with sound on the default
// device. A line of text is drawn over each picture through the draw callback.
//
// Keys: space pause / play, right arrow one picture on, + and - speed, q quit.
//
//   qkplayer_demo [--seconds N] [--snapshot picture.ppm]
//     --seconds N     quit by itself after N seconds
//     --snapshot F    write the window's pixels to F (PPM) before quitting
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "DemoSupport.h"
#include <qkplayer/qk_display.h>
#include <qkplayer/qk_player.h>

namespace {

// ALSA's library prints its errors to standard error unless a handler takes them.
void IgnoreAlsaError(const char *, int, const char *, int, const char *, ...) {}

// Shared by the stream, the window and the snapshot. MakeCameraStream spells the rate out as 25 in
// its ffmpeg arguments, so a change of kFrameRate has to be made there too.
constexpr int kWidth = 640, kHeight = 360, kFrameRate = 25;

// ---- A tiny bitmap font: 5 x 7 glyphs, one byte a row, bit 4 the leftmost pixel ----

struct Glyph {
    char c;
    uint8_t rows[7];
};
// Holds the characters that OnDraw and SpeedText put on the picture. New wording needs its letters
// added here, or they show as gaps.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
};

const Glyph *FindGlyph(char c) {
    for (const Glyph &g : kFont)
        if (g.c == c)
            return &g;
    return nullptr;  // drawn as a space
}

// Writes `text` at (x, y) of the B, G, R, X surface, each font pixel `scale` pixels wide, white
// on a dark box.
void DrawText(const DrawSurface &s, int x, int y, const std::string &text, int scale) {
    // A character takes 6 font pixels, five for the glyph and one for the gap, and the box adds a
    // margin of one font pixel on every side. Four characters at scale 2 give a box 52 wide and 18
    // high.
    const int width = int(text.size()) * 6 * scale + 2 * scale, height = 9 * scale;
    // Drops pixels outside the surface, so text that is too long for a small window is cut at the
    // edge and does not write past the buffer.
    auto put = [&](int px, int py, uint8_t level) {
        if (px < 0 || py < 0 || px >= s.width || py >= s.height)
            return;
        // Rows lie `stride` bytes apart, which may be more than width * 4. The fourth byte of the
        // pixel is left as it is.
        uint8_t *p = s.pixels + size_t(py) * size_t(s.stride) + size_t(px) * 4;
        p[0] = p[1] = p[2] = level;
    };
    // The box is filled first because the glyphs are drawn over it.
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px)
            put(x + px, y + py, 24);
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph *g = FindGlyph(text[i]);
        // An unknown character skips the loops but keeps its place, since positions are worked out
        // from the index i. With x = 8 and scale 2 the second character starts at 8 + 2 + 6 * 2 =
        // 22. Each set bit becomes a block of scale x scale pixels.
        for (int row = 0; g && row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g->rows[row] & (0x10 >> col))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            put(x + scale + (int(i) * 6 + col) * scale + dx,
                                y + scale + row * scale + dy, 255);
    }
}

// ---- The host's state, shared with the callbacks ----

struct Demo {
    // Set by QK_OpenStream before the callback is installed and the feeder starts, and not changed
    // afterwards, so it needs no atomic.
    QK_HANDLE player = nullptr;
    // Ends both the window loop and the feeder, which looks at it between packets and while it
    // waits for a full queue.
    std::atomic<bool> quit{false};
    // What the overlay shows and what the space key toggles; main keeps it in step with its calls
    // to the player.
    std::atomic<bool> paused{false};
    // From -3 to 3, where each step doubles or halves the speed and 0 is normal speed.
    std::atomic<int> speedCode{0};
    // Counts the pictures that OnDraw has drawn on, not the packets fed.
    std::atomic<int> pictures{0};
};

// Maps -3 to "1/8X", 0 to "1X" and 3 to "8X". The index is not checked, so the code must lie in
// that range, which the clamp in main ensures.
const char *SpeedText(int code) {
    static const char *texts[] = {"1/8X", "1/4X", "1/2X", "1X", "2X", "4X", "8X"};
    return texts[code + 3];
}

// Called by the player for each picture while main handles keys, which is why the values it reads
// from Demo are atomics. `user` is the Demo given to QK_SetDrawCallBack, so that object has to
// outlive the player.
void QK_CALL OnDraw(QK_HANDLE handle, QK_HDC dc, void *user) {
    auto *demo = static_cast<Demo *>(user);
    const auto *surface = static_cast<const DrawSurface *>(dc);
    // DrawText writes four bytes a pixel in B, G, R, X order, so a surface in another format is
    // left alone and not counted.
    if (!surface || surface->format != QK_DRAW_SURFACE_BGRX)
        return;
    demo->pictures.fetch_add(1);
    int ms = 0;
    QK_GetPlayTime(handle, &ms);  // a fed stream: the time stamp of the picture, here in ms
    char line[96];
    // Minutes and seconds: 125000 ms print as 02:05.
    std::snprintf(line, sizeof line, "QKPLAYER LIVE %02d:%02d SPEED %s%s", ms / 60000,
                  ms / 1000 % 60, SpeedText(demo->speedCode.load()),
                  demo->paused.load() ? " PAUSED" : "");
    // The text grows with the surface: a height of 360 gives scale 2, 1080 gives 6. The max keeps
    // it at 1 for heights below 180, where the division gives 0.
    DrawText(*surface, 8, 8, line, std::max(1, surface->height / 180));
}

// ---- The camera-like stream ----

struct Packet {
    std::vector<uint8_t> bytes;
    // `key` is the container's key flag, taken over for sound packets as well as for video.
    bool video, key;
};

// Has ffmpeg write ten seconds of video and sound into one AVI file, then reads that back with
// libavformat, which yields the packets of both streams in the order they are stored. Returns an
// empty list when either step fails. The file stays at `path` for the caller to remove.
std::vector<Packet> MakeCameraStream(const std::string &path) {
    std::printf("making a camera-like stream (H.264 %dx%d %d fps, G.711 A-law) with ffmpeg ...\n",
                kWidth, kHeight, kFrameRate);
    // Of the arguments below, -nostdin keeps ffmpeg from reading the terminal, -bf 0 leaves out
    // B-frames so that pictures are fed in display order, and -g 25 puts a key frame at least once
    // a second.
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    if (!RunProgram({"ffmpeg",
                     "-nostdin",
                     "-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     "testsrc2=size=" + size + ":rate=25",
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=frequency=440:sample_rate=8000",
                     "-t",
                     "10",
                     "-pix_fmt",
                     "yuv420p",
                     "-c:v",
                     "libx264",
                     "-bf",
                     "0",
                     "-g",
                     "25",
                     "-b:v",
                     "1M",
                     "-c:a",
                     "pcm_alaw",
                     "-ac",
                     "1",
                     "-f",
                     "avi",
                     path}))
        return {};
    std::vector<Packet> packets;
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        return {};
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        // The file has two streams only, so whatever is not video is the sound.
        const bool video =
            context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        // The bytes are copied because av_packet_unref below gives up the packet's hold on its
        // data.
        packets.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size), video,
                           (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return packets;
}

// Feeds the stream over and over at its frame rate, as a camera's host hands over what arrives.
void Feed(Demo &demo, const std::vector<Packet> &packets) {
    // Runs on when the packet list starts again, so the player sees one continuous stream and not
    // a jump back every ten seconds.
    uint32_t timestamp = 0;
    // The time the next picture is due. Adding to a fixed schedule, instead of sleeping 40 ms
    // after each picture, keeps small delays from adding up. After a long wait on a full queue the
    // due times lie in the past, so sleep_until returns at once until the schedule is caught up.
    auto next = std::chrono::steady_clock::now();
    // `packets` must not be empty, or this loop would spin without a pause; main leaves early in
    // that case.
    while (!demo.quit) {
        for (const Packet &p : packets) {
            // Checked for every packet, so that main's join does not wait for the whole list to go
            // through.
            if (demo.quit)
                return;
            StreamFrameInfo info{};
            info.videoCode = STREAM_VIDEO_H264;
            info.audioCode = STREAM_AUDIO_G711A;
            info.mediaKind = p.video ? STREAM_MEDIA_VIDEO : STREAM_MEDIA_AUDIO;
            info.frameType = p.key ? 1 : 0;
            info.timestamp = timestamp;
            // -8: the player's queue is full (paused); a camera's host would drop, this one waits.
            while (QK_InputData(demo.player, p.bytes.data(), int(p.bytes.size()), &info) == -8 &&
                   !demo.quit)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Only pictures move the clock, by 40 ms each. Sound packets go out without a delay
            // and carry the time stamp of the picture that follows them.
            if (p.video) {
                timestamp += 1000 / kFrameRate;
                next += std::chrono::milliseconds(1000 / kFrameRate);
                std::this_thread::sleep_until(next);
            }
        }
    }
}

// ---- The window ----

struct Keys {
    xcb_keycode_t min = 0;
    // Keysyms per key code; `syms` holds that many for each code in turn, starting with code
    // `min`.
    int perCode = 0;
    std::vector<xcb_keysym_t> syms;
    // Looks at a key's first keysym only, the one without Shift. With min 8 and perCode 7, code 10
    // is found at index 14. When the keyboard could not be read, `syms` is empty and every key
    // gives 0, which matches no command.
    xcb_keysym_t Sym(xcb_keycode_t code) const {
        const size_t at = size_t(code - min) * size_t(perCode);
        return at < syms.size() ? syms[at] : 0;
    }
};

Keys ReadKeyboard(xcb_connection_t *c) {
    Keys keys;
    const xcb_setup_t *setup = xcb_get_setup(c);
    keys.min = setup->min_keycode;
    // Waits for the server's answer. The count covers both ends of the range: codes 8 to 255 make
    // 248, which still fits the request's 8-bit field.
    auto *reply = xcb_get_keyboard_mapping_reply(
        c,
        xcb_get_keyboard_mapping(c, setup->min_keycode,
                                 uint8_t(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (reply) {
        keys.perCode = reply->keysyms_per_keycode;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
        // Copied because the keysyms lie inside the reply, which is freed next.
        keys.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
        free(reply);
    }
    return keys;
}

// Asks the X server for the window's pixels and writes them as a binary PPM. False when the server
// returns no image, as it does for a window partly off the screen, or when the file cannot be
// created.
bool WritePpm(xcb_connection_t *c, xcb_window_t window, const std::string &path) {
    auto *image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, kWidth, kHeight, ~0u),
        nullptr);
    if (!image)
        return false;
    const uint8_t *bgrx = xcb_get_image_data(image);
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out) {
        std::fprintf(out, "P6\n%d %d\n255\n", kWidth, kHeight);
        for (int i = 0; i < kWidth * kHeight; ++i) {
            // The image is read as four bytes a pixel, blue first, with no gaps between rows; PPM
            // wants red, green, blue.
            const uint8_t rgb[3] = {bgrx[i * 4 + 2], bgrx[i * 4 + 1], bgrx[i * 4]};
            std::fwrite(rgb, 1, 3, out);
        }
        std::fclose(out);
    }
    free(image);
    return out != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    // Progress lines keep their order with the library's diagnostics on standard error.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // 0 means no time limit.
    int seconds = 0;
    std::string snapshot;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that comes last without its value fails this test and ends in the usage
        // message.
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (a == "--snapshot" && i + 1 < argc)
            snapshot = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--snapshot picture.ppm]\n", argv[0]);
            return 2;
        }
    }

    // The process id keeps two demos running at the same time from writing to the same file.
    const std::string stream = "/tmp/qkplayer-demo-" + std::to_string(getpid()) + ".avi";
    const std::vector<Packet> packets = MakeCameraStream(stream);
    // The packets are already in memory, and removing the file before the check also clears up
    // after a failed run.
    std::remove(stream.c_str());
    if (packets.empty()) {
        std::fprintf(stderr, "could not make the stream (is the ffmpeg tool installed?)\n");
        return 1;
    }

    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, so the failure has to be asked
    // for and not tested as null.
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X server at DISPLAY\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // The values must stand in the order of their mask bits, the background pixel before the event
    // mask, whatever the order in the call.
    const uint32_t values[] = {screen->black_pixel,
                               XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const char title[] = "qkplayer demo";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    xcb_map_window(c, window);
    // xcb only queues requests; the flush sends the window's creation to the server before the
    // player is given its id.
    xcb_flush(c);
    const Keys keys = ReadKeyboard(c);

    Demo demo;
    StreamFrameInfo info{};
    info.videoCode = STREAM_VIDEO_H264;
    info.audioCode = STREAM_AUDIO_G711A;
    info.frameRate = kFrameRate;
    info.width = kWidth;
    info.height = kHeight;
    if (QK_OpenStream(&info, &demo.player) != 0) {
        std::fprintf(stderr, "QK_OpenStream failed\n");
        return 1;
    }
    // Installed before QK_Play so that the first picture already carries the text.
    QK_SetDrawCallBack(demo.player, OnDraw, &demo);
    // Without a sound device the player's sound set-up spends seconds retrying to open one
    // (and a close waits for it to give up); the demo asks first, with ALSA's own complaints
    // about a missing device kept off the terminal.
    snd_lib_error_set_handler(IgnoreAlsaError);
    // Opened without blocking, so a busy device fails at once instead of holding up the start.
    snd_pcm_t *probe = nullptr;
    const bool sound =
        snd_pcm_open(&probe, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0;
    // Closed again before QK_OpenSound, since a device that takes one user at a time would
    // otherwise be held by the demo itself.
    if (probe)
        snd_pcm_close(probe);
    if (sound)
        QK_OpenSound(demo.player);
    if (QK_Play(demo.player, window) != 0) {
        std::fprintf(stderr, "QK_Play failed\n");
        QK_CloseStream(demo.player);
        return 1;
    }
    std::printf("playing in window 0x%x %s\n", window,
                sound ? "with sound on the default device"
                      : "without sound (no default sound device)");
    std::printf("keys: space pause, right arrow one picture on, + and - speed, q quit\n");
    // std::ref and std::cref are needed because a thread copies its arguments, and Demo with its
    // atomics cannot be copied. Both objects stay alive until the join below.
    std::thread feeder(Feed, std::ref(demo), std::cref(packets));

    const auto start = std::chrono::steady_clock::now();
    while (!demo.quit) {
        // Checked on every pass. The loop polls for events and does not block on them, so the
        // limit is noticed without a key press.
        if (seconds > 0 &&
            std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds)) {
            std::printf("%d seconds are over\n", seconds);
            break;
        }
        xcb_generic_event_t *event = xcb_poll_for_event(c);
        if (!event) {
            // No event means either that none is waiting or that the connection is lost; the
            // second would otherwise leave the loop polling for ever.
            if (xcb_connection_has_error(c))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The top bit marks events that another client sent with SendEvent; masking it off treats
        // them like real key presses.
        if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
            const xcb_keysym_t sym =
                keys.Sym(reinterpret_cast<xcb_key_press_event_t *>(event)->detail);
            if (sym == ' ') {
                demo.paused = !demo.paused;
                QK_Pause(demo.player, demo.paused.load());
                std::printf(demo.paused.load() ? "paused\n" : "playing\n");
            } else if (sym == 0xFF53) {  // right arrow
                // Stepping leaves the demo paused, so the next space resumes playing.
                demo.paused = true;
                QK_OneByOne(demo.player);
                std::printf("one picture on (paused)\n");
            } else if (sym == '+' || sym == '=' || sym == 0xFFAB || sym == '-' || sym == 0xFFAD) {
                // '=' counts as faster because Sym ignores Shift, and on many keyboards '+' is the
                // shifted '='.
                const int step = (sym == '-' || sym == 0xFFAD) ? -1 : 1;
                const int code = std::clamp(demo.speedCode.load() + step, -3, 3);
                // The code is kept only when the player accepts it, so the overlay and the printed
                // line show the speed in force. At either end the clamp simply sends the same code
                // again.
                if (QK_SetSpeed(demo.player, code) == 0)
                    demo.speedCode = code;
                std::printf("speed %s\n", SpeedText(demo.speedCode.load()));
            } else if (sym == 'q' || sym == 0xFF1B) {
                std::printf("quit\n");
                demo.quit = true;
            }
        }
        free(event);
    }
    // The time limit and a lost connection leave the loop without setting this, and the feeder
    // would then never end and the join would hang.
    demo.quit = true;
    // Feed hands data to the player until it returns, so it has to be finished before
    // QK_CloseStream.
    feeder.join();
    if (!snapshot.empty()) {
        // Pausing and a short wait let the window settle on one picture before it is read. This
        // has to happen while the player and the window still exist.
        QK_Pause(demo.player, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::printf(WritePpm(c, window, snapshot) ? "wrote the window's picture to %s\n"
                                                  : "could not read the window for %s\n",
                    snapshot.c_str());
    }
    std::printf("%d pictures shown\n", demo.pictures.load());
    // The player draws into the window, so it is closed before the window is destroyed.
    QK_CloseStream(demo.player);
    xcb_destroy_window(c, window);
    xcb_disconnect(c);
    return 0;
}
