// rtsp_test_server: serves an MP4 file holding H.264 video, or an AVI file holding H.264 video
// and A-law sound (as PCMA), over RTSP, interleaved in the TCP connection, on the loopback
// address, for the tests of the RTSP sources.
//
//   rtsp_test_server <port> <file.mp4 | file.avi>
//
// Port 0 takes any free port. Once the server listens it prints "ready <port>" on standard
// output; the stream is rtsp://127.0.0.1:<port>/test, and every client gets the file from its
// start. The server ends when its standard input closes (or on a signal).
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

void PointSourceAtFile(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer path) {
    GstElement *pipeline = gst_rtsp_media_get_element(media);
    GstElement *source = gst_bin_get_by_name_recurse_up(GST_BIN(pipeline), "src");
    if (source != nullptr) {
        g_object_set(source, "location", static_cast<const char *>(path), nullptr);
        gst_object_unref(source);
    }
    gst_object_unref(pipeline);
}

bool EndsWith(const char *text, const char *tail) {
    const size_t length = std::strlen(text), tailLength = std::strlen(tail);
    return length >= tailLength && std::strcmp(text + length - tailLength, tail) == 0;
}

gboolean QuitWhenInputCloses(GIOChannel *, GIOCondition, gpointer loop) {
    char buffer[256];
    if (read(0, buffer, sizeof buffer) > 0)
        return TRUE;  // input is ignored; only its end counts
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return FALSE;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <port> <file.mp4>\n", argv[0]);
        return 2;
    }
    const char *port = argv[1];
    const char *path = argv[2];
    gst_init(nullptr, nullptr);

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    GstRTSPServer *server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, port);

    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    // The file's location is set on each new pipeline, so no quoting of the path is needed.
    gst_rtsp_media_factory_set_launch(
        factory,
        EndsWith(path, ".avi")
            ? "( filesrc name=src ! avidemux name=demux"
              " demux.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1"
              " demux.audio_0 ! queue ! rtppcmapay name=pay1 pt=8 )"
            : "( filesrc name=src ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 "
              "config-interval=-1 )");
    gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
    g_signal_connect(factory, "media-configure", G_CALLBACK(PointSourceAtFile),
                     const_cast<char *>(path));
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, "/test", factory);
    g_object_unref(mounts);

    if (gst_rtsp_server_attach(server, nullptr) == 0) {
        std::fprintf(stderr, "rtsp_test_server: cannot listen on port %s\n", port);
        return 1;
    }
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), QuitWhenInputCloses, loop);

    std::printf("ready %d\n", gst_rtsp_server_get_bound_port(server));
    std::fflush(stdout);
    g_main_loop_run(loop);

    g_io_channel_unref(input);
    g_object_unref(server);
    g_main_loop_unref(loop);
    return 0;
}
