/* A C host of the library: checks that the headers' version is the one it was built against,
   opens a fed H.264 decoder through the decoder interface, queues a packet, reads the queue's
   state, then stops and releases the decoder. Exits 0 when every result is the documented one. */
#include <qkplayer/qk_codec.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void Expect(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "host: %s failed\n", what);
        ++failures;
    }
}

int main(void) {
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", QK_VERSION_MAJOR, QK_VERSION_MINOR,
             QK_VERSION_PATCH);
    Expect(strcmp(version, QKPLAYER_VERSION) == 0, "numeric version matches QKPLAYER_VERSION");
    Expect(strcmp(QKPLAYER_VERSION, QK_EXPECTED_VERSION) == 0, "header version is the package's");

    Expect(QkInitCodec(NULL) == NULL, "QkInitCodec(NULL) gives null");

    CodecOpenParam param;
    memset(&param, 0, sizeof param);
    param.decoderType = DECODER_TYPE_H264;
    CodecHandle *handle = QkInitCodec(&param);
    Expect(handle != NULL, "QkInitCodec gives a handle");

    uint8_t bytes[] = {0, 0, 0, 1, 0x09, 0xf0};
    CodecPacket packet;
    memset(&packet, 0, sizeof packet);
    packet.type = PACKET_TYPE_H264;
    packet.data = bytes;
    packet.length = (int32_t)sizeof bytes;
    Expect(BC_QkInputData(handle, &packet) == 1, "BC_QkInputData queues the packet");
    int limit = 0;
    int queued = 0;
    Expect(QkGetBufferInfo(handle, &limit, &queued) == 0 && queued == 1,
           "QkGetBufferInfo counts it");

    Expect(QkCloseDecoder(handle) == 0, "QkCloseDecoder gives 0");
    Expect(QkReleaseCodec(handle) == 0, "QkReleaseCodec gives 0");
    if (failures == 0)
        printf("host: qkplayer %s works\n", QKPLAYER_VERSION);
    return failures == 0 ? 0 : 1;
}
