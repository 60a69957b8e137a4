// The decoder interface of qkplayer: records and code sets that hosts build or read, and the
// exported Qk / BC_Qk functions.
#ifndef QK_CODEC_H
#define QK_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "qk_common.h"

// Which stream of a decoder a fed packet belongs to.
enum PacketType {
    PACKET_TYPE_AVI = 0,          // AVI data, read only through the demuxer
    PACKET_TYPE_H264 = 3,
    PACKET_TYPE_MJPEG = 6,
    PACKET_TYPE_H265 = 8,
    PACKET_TYPE_PCM = 0x1000,     // 16-bit PCM or IMA ADPCM
    PACKET_TYPE_G711A = 0x1100,
    PACKET_TYPE_G711U = 0x1200,
    PACKET_TYPE_G726 = 0x1400,
};

// For video: bit 0 marks a key frame. For sound: the coding.
enum PacketSubtype {
    PACKET_SUBTYPE_KEY_FRAME = 1,
    PACKET_SUBTYPE_PCM = 0x1000,
    PACKET_SUBTYPE_G711A = 0x1100,
    PACKET_SUBTYPE_G711U = 0x1101,
    PACKET_SUBTYPE_IMA_ADPCM = 0x1102,
    PACKET_SUBTYPE_G726 = 0x1103,
};

// One compressed frame (or one PCM block) on its way in. Fields not named are reserved:
// the sender writes 0. 100 bytes where pointers are 32 bits wide.
typedef struct CodecPacket {
    uint32_t reserved0;
    int32_t type;        // PacketType
    int32_t subtype;     // PacketSubtype
    uint8_t reserved12[16];
    uint32_t timestamp;  // the sender's time stamp
    uint8_t reserved32[36];
    uint8_t *data;       // the frame's bytes
    uint8_t reserved72[12];
    int32_t length;      // byte count of data
    uint8_t reserved88[12];
} CodecPacket;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CodecPacket) == 100, "CodecPacket layout");
static_assert(offsetof(CodecPacket, type) == 4 && offsetof(CodecPacket, subtype) == 8, "CodecPacket layout");
static_assert(offsetof(CodecPacket, timestamp) == 28 && offsetof(CodecPacket, data) == 68, "CodecPacket layout");
static_assert(offsetof(CodecPacket, length) == 84, "CodecPacket layout");
#endif

typedef struct CodecOpenParam CodecOpenParam;

// Supplies up to size bytes of input: the count copied, 0 when nothing is there yet, -1 at the end.
typedef int (*CodecReadCallback)(CodecOpenParam *record, void *buffer, int size);

// What QkInitCodec opens. 552 bytes where pointers are 32 bits wide.
struct CodecOpenParam {
    CodecReadCallback readCallback;
    uint32_t reserved4;
    void *readOpaque;
    int32_t decoderType;     // DecoderType
    uint32_t reserved16;
    int32_t sourceKind;      // 0 fed packets, 2 the path or address in path
    char path[512];
    int32_t width;
    int32_t height;
    int32_t fileVideoCodec;  // with DecoderType 1: 8 marks a raw H.265 file
    int32_t g726BitRate;     // bit/s: 16000, 24000, 32000 or 40000
};

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CodecOpenParam) == 552, "CodecOpenParam layout");
static_assert(offsetof(CodecOpenParam, readOpaque) == 8 && offsetof(CodecOpenParam, decoderType) == 12, "CodecOpenParam layout");
static_assert(offsetof(CodecOpenParam, sourceKind) == 20 && offsetof(CodecOpenParam, path) == 24, "CodecOpenParam layout");
static_assert(offsetof(CodecOpenParam, width) == 536 && offsetof(CodecOpenParam, g726BitRate) == 548, "CodecOpenParam layout");
#endif

#endif
