// The decoder interface of qkplayer: records and code sets that hosts build or read, and the
// exported Qk / BC_Qk functions.
#ifndef QK_CODEC_H
#define QK_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "qk_common.h"

// Which stream of a decoder a fed packet belongs to.
enum PacketType {
    PACKET_TYPE_AVI = 0,  // AVI data, read only through the demuxer
    PACKET_TYPE_H264 = 3,
    PACKET_TYPE_MJPEG = 6,
    PACKET_TYPE_H265 = 8,
    PACKET_TYPE_PCM = 0x1000,  // 16-bit PCM or IMA ADPCM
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
    RECORD_STATUS_DISK_FULL_1 = 0x1,    // recording 1: a write failed, the disk is full (once
                                        // a recording: its file takes nothing more)
    RECORD_STATUS_DISK_FULL_2 = 0x2,    // recording 2: the same
    RECORD_STATUS_FIRST_WRITE_1 = 0x4,  // recording 1: first packet written since a good start
    RECORD_STATUS_FIRST_WRITE_2 = 0x8,  // recording 2: the same
};

// One compressed frame (or one PCM block) on its way in. Fields not named are reserved:
// the sender writes 0. 100 bytes where pointers are 32 bits wide.
typedef struct CodecPacket {
    uint32_t reserved0;
    int32_t type;     // PacketType
    int32_t subtype;  // PacketSubtype
    uint8_t reserved12[16];
    uint32_t timestamp;  // the sender's time stamp
    uint8_t reserved32[36];
    uint8_t *data;  // the frame's bytes
    uint8_t reserved72[12];
    int32_t length;  // byte count of data
    uint8_t reserved88[12];
} CodecPacket;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CodecPacket) == 100, "CodecPacket layout");
static_assert(offsetof(CodecPacket, type) == 4 && offsetof(CodecPacket, subtype) == 8,
              "CodecPacket layout");
static_assert(offsetof(CodecPacket, timestamp) == 28 && offsetof(CodecPacket, data) == 68,
              "CodecPacket layout");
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
    int32_t decoderType;  // DecoderType
    uint32_t reserved16;
    int32_t sourceKind;  // 0 fed packets, 2 the path or address in path
    char path[512];
    int32_t width;
    int32_t height;
    int32_t fileVideoCodec;  // with DecoderType 1: 8 marks a raw H.265 file
    int32_t g726BitRate;     // bit/s: 16000, 24000, 32000 or 40000
};

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CodecOpenParam) == 552, "CodecOpenParam layout");
static_assert(offsetof(CodecOpenParam, readOpaque) == 8 &&
                  offsetof(CodecOpenParam, decoderType) == 12,
              "CodecOpenParam layout");
static_assert(offsetof(CodecOpenParam, sourceKind) == 20 && offsetof(CodecOpenParam, path) == 24,
              "CodecOpenParam layout");
static_assert(offsetof(CodecOpenParam, width) == 536 &&
                  offsetof(CodecOpenParam, g726BitRate) == 548,
              "CodecOpenParam layout");
#endif

// What a read hands out (CodecFrame.kind).
enum FrameKind {
    FRAME_KIND_PICTURE = 1,       // decoded picture, planar YUV 4:2:0
    FRAME_KIND_PCM = 4,           // decoded sound, signed 16-bit PCM
    FRAME_KIND_RAW_VIDEO = 0x60,  // raw video packet, not decoded
    FRAME_KIND_RAW_AUDIO = 0x3c,  // raw audio packet, not decoded
    FRAME_KIND_END_OF_FILE = 0x1100,
    FRAME_KIND_CONNECTION_RESET = -10054,
};

// How a read takes its packets: 2 = the fed packets one by one, each one compressed frame;
// any other value = the demuxer cuts packets out of the input (for a fed source: the byte
// stream of every queued packet).
enum ReadMode {
    READ_MODE_DEMUXER = 1,
    READ_MODE_PACKETS = 2,
};

// One read result, owned by the decoder and reused by each read: valid until the next read on
// the same handle. A read writes only the fields of its kind; look at kind first.
// 64 bytes where pointers are 32 bits wide.
typedef struct CodecFrame {
    int32_t kind;   // FrameKind
    int32_t width;  // picture width (854 is reported 856, 426 is reported 432)
    int32_t height;
    uint8_t reserved12[8];
    uint32_t timestamp;  // low 32 bits of the packet's presentation time stamp
    int32_t frameRate;   // written by the file decoders only
    uint8_t *planes[3];  // picture: Y, U, V; PCM: the samples; raw packet: its bytes
    uint8_t reserved40[4];
    int32_t strides[3];  // picture: bytes per row of each plane; PCM / raw packet: byte count
    uint8_t reserved56[4];
    uint32_t recordStatus;  // RecordStatusFlags that the recordings reported
} CodecFrame;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CodecFrame) == 64, "CodecFrame layout");
static_assert(offsetof(CodecFrame, timestamp) == 20 && offsetof(CodecFrame, planes) == 28,
              "CodecFrame layout");
static_assert(offsetof(CodecFrame, strides) == 44 && offsetof(CodecFrame, recordStatus) == 60,
              "CodecFrame layout");
#endif

// Which decoder QkInitCodec builds: the low byte names the video side, the high byte the sound.
enum DecoderType {
    DECODER_TYPE_FILE = 1,       // file or RTSP address (sourceKind 2)
    DECODER_TYPE_H264 = 3,       // fed raw H.264
    DECODER_TYPE_PS_H264 = 5,    // fed MPEG program stream with H.264
    DECODER_TYPE_MJPEG = 6,      // fed Motion JPEG
    DECODER_TYPE_AVI = 7,        // fed AVI data
    DECODER_TYPE_H265 = 8,       // fed raw H.265
    DECODER_TYPE_G711 = 0x1100,  // fed sound of the G.711 family (also PCM, IMA ADPCM)
    DECODER_TYPE_H264_G711 = 0x1103,
    DECODER_TYPE_MJPEG_G711 = 0x1106,
    DECODER_TYPE_H265_G711 = 0x1108,
    DECODER_TYPE_H264_G726 = 0x1403,
    DECODER_TYPE_H265_G726 = 0x1408,
};

// The decoder handle; hosts hold only its address.
typedef struct CodecHandle CodecHandle;

// The decoder interface. Calling order: QkInitCodec; QkOpenDecoder; for a fed source
// BC_QkInputData from the feeding thread (before or after the open: opening a fed source reads
// nothing); QkReadFrame or QkReadRawFrame in a loop on one reading thread; control calls from any
// thread; at the end QkCloseDecoder, the reading thread leaves its read, QkReleaseCodec.
// "No decoder" means a null handle or a handle whose DecoderType built no decoder: the function
// then does nothing and returns the value named. The functions take no lock of their own;
// those that "wait for a running read" take the decoder's read lock, which a read holds until
// it returns (at most the read time-out, 5 s, or 1 s while paused, for a read that gets nothing).

// A new handle holding a copy of *param; nothing is opened yet. Null for a null param or when
// memory runs out. A DecoderType outside the enum above (or a decoder that cannot be made) still
// gives a handle, one without decoder. Any thread.
QK_EXPORT CodecHandle *QK_CALL QkInitCodec(const CodecOpenParam *param);
// Opens the source (an input opened before is closed first) and clears a stop. > 0: the number
// of stream decoders opened (the fed AVI source answers 1 and opens at its first read); 0: the
// source opened but no stream decoder did; -1: the source does not open, or no decoder.
// Call it before the reading thread reads, or on that thread; it waits for a running read.
QK_EXPORT int QK_CALL QkOpenDecoder(CodecHandle *handle);
// Reads and decodes until one picture (FRAME_KIND_PICTURE) or one PCM block (FRAME_KIND_PCM) is
// ready. The file decoders also hand out FRAME_KIND_END_OF_FILE at the end of the file (again at
// every later read) and FRAME_KIND_CONNECTION_RESET when an RTSP peer reset the connection.
// The frame is valid until the next read on the handle. Null: no decoder, stopped by
// QkCloseDecoder, no input open, nothing queued (mode READ_MODE_PACKETS), the read failed or
// timed out, a picture in a format that is not handed out, or (file decoders, which read one
// packet a call) a packet that gave nothing yet: read again. Call it from one reading thread.
QK_EXPORT CodecFrame *QK_CALL QkReadFrame(CodecHandle *handle, int mode);
// The next packet undecoded: FRAME_KIND_RAW_VIDEO or FRAME_KIND_RAW_AUDIO with its bytes in
// planes[0] and its length in strides[0], FRAME_KIND_END_OF_FILE when no packet came. Only the
// file decoders give frames; null for every other decoder, when stopped, without an input, or
// no decoder. Valid until the next read; call it from the reading thread.
QK_EXPORT CodecFrame *QK_CALL QkReadRawFrame(CodecHandle *handle, int mode);
// Copies a fed packet into the decoder's queue. 1: queued (also for a negative length, which is
// ignored and queues nothing); -8: the queue is full (more than the limit of QkSetFrameCache
// waiting), the packet is not queued and may be fed again once reads have emptied the queue;
// -1: no queue (no decoder or a source that is not fed), a null packet, null data with a
// positive length, or no memory for the copy. From the feeding thread (any thread, one at a
// time per handle); takes only the queue's lock and never waits for a read.
QK_EXPORT int QK_CALL BC_QkInputData(CodecHandle *handle, const CodecPacket *packet);
// The queue's limit and the number of packets waiting (either pointer may be null): 0; -1 without
// a queue or no decoder. Any thread; takes only the queue's lock.
QK_EXPORT int QK_CALL QkGetBufferInfo(CodecHandle *handle, int *limit, int *queued);
// Drops every waiting packet (the rest of one the demuxer has begun stays): 0; -1 without a
// queue or no decoder. Any thread; takes only the queue's lock.
QK_EXPORT int QK_CALL QkResetBuffer(CodecHandle *handle);
// How many packets may wait before BC_QkInputData answers -8 (a push succeeds while at most
// limit wait; a negative limit has none; 50 at the start): 0; -1 without a queue or no decoder.
// Any thread.
QK_EXPORT int QK_CALL QkSetFrameCache(CodecHandle *handle, int limit);
// Seeks a file to the picture at that time (a time before the start is the start): 0, also where
// nothing seeks (live sources, RTSP addresses, a file without video, raw H.265 files);
// -1 no decoder. Any thread; waits for a running read.
QK_EXPORT int QK_CALL QkSetPlayTime(CodecHandle *handle, int seconds);
// Stops the decoder: the running read and every later one return null until the next
// QkOpenDecoder; closes nothing. 0, also for no decoder. Any thread; never waits.
QK_EXPORT int QK_CALL QkCloseDecoder(CodecHandle *handle);
// Destroys the decoder (input, queue and both recordings closed) and frees the handle: 0, also
// for a null handle or one without decoder. It must not overlap any other call on the handle:
// call QkCloseDecoder, wait until the reading thread has left its read, then release.
QK_EXPORT int QK_CALL QkReleaseCodec(CodecHandle *handle);
// A file's length in whole seconds (truncated); 0 for live sources, a length not known, or no
// decoder. Any thread; never waits.
QK_EXPORT int QK_CALL QkGetTotalTime(CodecHandle *handle);
// How far a file has been read, in whole seconds (truncated); 0 for live sources or no decoder.
// Any thread; never waits.
QK_EXPORT int QK_CALL QkGetPlayTime(CodecHandle *handle);
// Pauses (on != 0) or resumes the source, which sets the read time-out to 1 s or 5 s: FFmpeg's
// result of the pause or resume (0, or a negative AVERROR code: AVERROR(ENOSYS) for a local file
// or a fed source, whose time-out changes all the same); -1 without an input open (time-out
// unchanged); 0 no decoder. Any thread; waits for a running read.
QK_EXPORT int QK_CALL QkReadPause(CodecHandle *handle, int on);
// Starts recording 1 into a new AVI file at path (fps <= 0: the stream's frame rate). The file
// begins at the next key picture; a start before the third picture was decoded begins at the
// source's first key picture, read before it (up to 8 MB of the source are kept for that).
// 0: started; -1: not started (no input open yet, recording 1 already on, the file cannot be
// made, or a stream cannot be added); 0 no decoder. Any thread; never waits for a running read
// (the start uses what the reading thread last published), only for the write of one packet.
QK_EXPORT int QK_CALL BC_QkStartRecord(CodecHandle *handle, const char *path, int fps);
// Stops recording 1 and closes its file: 0; -1 when it is not on; -28 (AVERROR(ENOSPC)) when it
// stopped but the disk was full, so its file lacks its end or more; 0 no decoder. Any thread;
// waits only for the write of one packet.
QK_EXPORT int QK_CALL BC_QkStopRecord(CodecHandle *handle);
// Recording 2, independent of recording 1: results and threads as BC_QkStartRecord.
QK_EXPORT int QK_CALL QkStartRecordAnother(CodecHandle *handle, const char *path, int fps);
// Stops recording 2: results and threads as BC_QkStopRecord.
QK_EXPORT int QK_CALL QkStopRecordAnother(CodecHandle *handle);

#endif
