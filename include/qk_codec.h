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

// What the two recordings of a decoder reported for the packets of one read (CodecFrame's
// recordStatus). The other bits are 0.
enum RecordStatusFlags {
    RECORD_STATUS_DISK_FULL_1 = 0x1,    // recording 1: a write failed, the disk is full
    RECORD_STATUS_DISK_FULL_2 = 0x2,    // recording 2: the same
    RECORD_STATUS_FIRST_WRITE_1 = 0x4,  // recording 1: the first packet since its start
    RECORD_STATUS_FIRST_WRITE_2 = 0x8,  // recording 2: the same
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

#endif
