// The player interface of qkplayer: a host opens a player on a recorded file or on a live stream
// that it feeds frame by frame, plays it in one of its windows with sound, and controls it.
//
// Threads. The exports run on the host's threads. A player has its own decode thread (it reads
// the source and runs the DecodeCallBack and the MSGCallBack) and, while it plays, a display
// thread (it paces the pictures and runs the DrawCallBack). The DrawCallBack also runs on the
// host's thread inside QK_OneByOne and QK_Refresh. Calls that would make a thread wait for
// itself, or tear down the display that is drawing, are refused with -1 from inside the
// callbacks named at each export, and then change nothing.
//
// Results. Every export returns an int; -1 is the general failure. A NULL handle gives the
// result named for it before anything else happens. No export throws.
#ifndef QK_PLAYER_H
#define QK_PLAYER_H

#include <stddef.h>
#include <stdint.h>

#include "qk_common.h"

// A player handle: the address of the player object. Only NULL is detected; a handle that was
// closed is the host's error. QK_SetMSGCallBack and QK_SetAVDataCallBack also take the handle
// of a sound capture.
typedef void *QK_HANDLE;

// StreamFrameInfo.videoCode (also the code a fed stream is opened with).
enum StreamVideoCode {
    STREAM_VIDEO_NONE = 0,  // 0 or any value not listed: no video
    STREAM_VIDEO_MJPEG = 26,
    STREAM_VIDEO_H264 = 96,
    STREAM_VIDEO_AVI = 100,  // AVI file data; no sound code goes with it
    STREAM_VIDEO_H265 = 150,
};

// StreamFrameInfo.audioCode.
enum StreamAudioCode {
    STREAM_AUDIO_NONE = 0,  // 0 or any value not listed: no sound
    STREAM_AUDIO_G711A = 1,
    STREAM_AUDIO_G711U = 2,
    STREAM_AUDIO_G726_16K = 4,
    STREAM_AUDIO_G726_24K = 5,
    STREAM_AUDIO_G726_32K = 6,
    STREAM_AUDIO_G726_40K = 7,
    STREAM_AUDIO_PCM16 = 19,
    STREAM_AUDIO_IMA_ADPCM = 20,
    STREAM_AUDIO_AAC = 32,  // a sound-capture encoder only; a player does not decode it
};

// StreamFrameInfo.mediaKind.
enum StreamMediaKind {
    STREAM_MEDIA_VIDEO = 0,
    STREAM_MEDIA_AUDIO = 1,
};

// StreamFrameInfo.streamFlags, read when a stream is opened. The low byte 4 drops pictures
// that find the player's picture queue full (else the decoding waits for room); the high byte
// 0x12 lets the demuxer cut the fed bytes into frames (else each fed frame is one picture).
#define QK_STREAM_FLAG_DROP_WHEN_FULL 0x0004u
#define QK_STREAM_FLAG_DEMUXER 0x1200u

// The header of one fed frame: 24 bytes, no padding.
typedef struct StreamFrameInfo {
    uint16_t videoCode;    // StreamVideoCode
    uint16_t audioCode;    // StreamAudioCode
    uint16_t frameRate;    // pictures per second
    uint16_t sampleRate;   // sound samples per second (not read by the player)
    uint16_t width;        // picture width in pixels
    uint16_t height;       // picture height in pixels
    uint16_t reserved12;   // not read
    uint16_t frameType;    // 1 marks a key frame, 0 any other video frame
    uint16_t mediaKind;    // StreamMediaKind
    uint16_t streamFlags;  // QK_STREAM_FLAG_*
    uint32_t timestamp;    // the host's time stamp in its own unit (milliseconds, say):
                           // not interpreted, handed back by QK_GetPlayTime and DecodeCallBack
} StreamFrameInfo;

// DecodeFrameInfo.kind.
enum DecodeFrameKind {
    DECODE_FRAME_PICTURE = 0,
    DECODE_FRAME_PCM = 1,
};

// What a DecodeCallBack receives beside the planes: 20 bytes, zeroed before each call.
typedef struct DecodeFrameInfo {
    int32_t width;      // picture width; 0 for PCM
    int32_t height;     // picture height; 0 for PCM
    int32_t time;       // live stream: the frame's time stamp; file: the play time in seconds
    int32_t kind;       // DecodeFrameKind
    int32_t frameRate;  // live stream: 0; file: the file's frame rate
} DecodeFrameInfo;

#if defined(__cplusplus)
static_assert(sizeof(StreamFrameInfo) == 24, "StreamFrameInfo layout");
static_assert(offsetof(StreamFrameInfo, frameType) == 14 &&
                  offsetof(StreamFrameInfo, mediaKind) == 16,
              "StreamFrameInfo layout");
static_assert(offsetof(StreamFrameInfo, streamFlags) == 18 &&
                  offsetof(StreamFrameInfo, timestamp) == 20,
              "StreamFrameInfo layout");
static_assert(sizeof(DecodeFrameInfo) == 20 && offsetof(DecodeFrameInfo, frameRate) == 16,
              "DecodeFrameInfo layout");
#endif

// The codes of MSGCallBack.
enum PlayerMessage {
    PLAYER_MSG_RECORD_FIRST_WRITE = 0x100,   // recording 1 wrote its first packet (its path)
    PLAYER_MSG_RECORD_DISK_FULL = 0x101,     // recording 1 met a full disk (its path)
    PLAYER_MSG_RECORD_TIME_UP = 0x103,       // timed recording 1 ran out and stopped (its path)
    PLAYER_MSG_RECORD2_FIRST_WRITE = 0x104,  // the same for recording 2
    PLAYER_MSG_RECORD2_DISK_FULL = 0x105,
    PLAYER_MSG_RECORD2_TIME_UP = 0x107,
    // The file came to its end, or the connection was reset (NULL path): once for each end,
    // while playing after its last picture was shown, and also to a host that only decodes.
    PLAYER_MSG_END_OF_FILE = 0x400,
};

// Host callbacks. `handle` is the handle given to the setter. Pointers are valid only during
// the call.
//
// A decoded frame, on the decode thread. A picture (info->kind 0): p0, p1, p2 are the Y, U and
// V planes of a YUV 4:2:0 picture, stride0 the Y row stride, stride1 the U and V row stride.
// A PCM block (info->kind 1): p0 is 16-bit mono PCM, stride0 its length in bytes; p1 and p2 are
// NULL and stride1 is 0. Only pictures and PCM blocks are delivered.
typedef void(QK_CALL *DecodeCallBack)(QK_HANDLE handle, uint8_t *p0, uint8_t *p1, uint8_t *p2,
                                      int stride0, int stride1, const DecodeFrameInfo *info,
                                      void *user);
// Drawing over a picture: dc is a DrawSurface* (qk_display.h), the display's back buffer, of the
// window's size (not the picture's), B, G, R, X pixels. Called after the picture (the part
// QK_ShowRect chose) was stretched over the whole back buffer, so that each call finds it fresh,
// and before the back buffer is copied into the window. Snapshots and recordings hold the
// decoded picture only, never what is drawn here. Not called while the window is unmapped or
// has no area. On the display thread, or on the host's thread inside QK_OneByOne and QK_Refresh.
typedef void(QK_CALL *DrawCallBack)(QK_HANDLE handle, QK_HDC dc, void *user);
// A PlayerMessage, on the thread that noticed the event (the decode thread for 0x400).
typedef void(QK_CALL *MSGCallBack)(QK_HANDLE handle, int message, const char *path, void *user);
// An encoded block of a sound capture, on its encode thread; reserved is 0.
typedef void(QK_CALL *AVDataCallBack)(QK_HANDLE handle, const void *data, int length, int reserved,
                                      void *user);

// ---- Opening, closing and feeding ------------------------------------------------------------

// Nothing to set up or tear down: both give 0 and need not be called.
QK_EXPORT int QK_CALL QK_Initial(void);
QK_EXPORT int QK_CALL QK_Free(void);

// Opens a player on a recorded file (AVI, raw record file) or an RTSP address; its decode
// thread starts at once. A file's first frame waits for QK_Play unless a DecodeCallBack is set.
// 0 with *out set; -1 with *out NULL: path NULL or longer than 511 characters, the source does
// not open, no memory or no thread. out NULL: -1. Any host thread.
QK_EXPORT int QK_CALL QK_OpenRecFile(const char *path, QK_HANDLE *out);
// Opens a player on a live stream that the host feeds with QK_InputData; info gives the codes,
// the size, the frame rate and the stream flags. 0 with *out set; -1 with *out untouched: out or
// info NULL, codes that no decoder takes (neither video nor sound, Motion JPEG with G.726, AVI
// data with sound, G.726 without video), no memory or no thread. Any host thread.
QK_EXPORT int QK_CALL QK_OpenStream(const StreamFrameInfo *info, QK_HANDLE *out);
// Stop the player, end its threads and free it. 0; NULL: -1 (QK_CloseRecFile) or 0
// (QK_CloseStream). -1 with nothing changed when called from inside a DecodeCallBack,
// MSGCallBack or DrawCallBack of this player (they run on the threads a close waits for).
// Host threads; not at the same time as any other call on this handle.
QK_EXPORT int QK_CALL QK_CloseRecFile(QK_HANDLE handle);
QK_EXPORT int QK_CALL QK_CloseStream(QK_HANDLE handle);
// Feeds one frame of a live stream: its media kind, the code of that kind, the frame type and
// the time stamp are read from info. Copies the frame and returns at once: 1 queued; -8 the
// queue is full (the frame was not taken; the queue fills while the player is paused or not
// playing without drop); -1: NULL handle, info or data, length 0 or less, media kind neither 0
// nor 1, or a player without stream decoder. Any thread, callbacks included.
// Without QK_STREAM_FLAG_DEMUXER each H.264 or H.265 frame goes to the decoder as one picture:
// it must hold one whole access unit in Annex B form (with start codes), and a key frame the
// parameter sets (SPS and PPS; for H.265 VPS, SPS and PPS) before its slices, as cameras send
// them.
QK_EXPORT int QK_CALL QK_InputData(QK_HANDLE handle, const void *data, int length,
                                   const StreamFrameInfo *info);
// The limit of the fed-frame queue (default 50). The decoder's result (0); -1: NULL handle or
// no decoder. Any thread.
QK_EXPORT int QK_CALL QK_SetFrameCache(QK_HANDLE handle, int count);
// Drops every queued fed frame; the pictures already decoded stay. The decoder's result (0); -1:
// NULL handle or no decoder. Any thread.
QK_EXPORT int QK_CALL QK_ResetVideoBuffer(QK_HANDLE handle);
// *fps (when fps is not NULL) = the display frame rate, written first; then *limit and *queued =
// the queue limit and the frames queued. The decoder's result (0); -1: NULL handle, limit or
// queued NULL, or no decoder. Any thread.
QK_EXPORT int QK_CALL QK_GetVideoBufferInfo(QK_HANDLE handle, int *limit, int *queued, int *fps);
// A frame rate of 1 to 199 in info becomes the rate pictures are shown at, at normal speed
// (QK_GetSpeed then gives 0); other rates and a NULL info change nothing. 0; NULL handle: -1.
// Any thread.
QK_EXPORT int QK_CALL QK_SetStreamInfo(QK_HANDLE handle, const StreamFrameInfo *info);
// Do nothing and give 0 for any handle, NULL included.
QK_EXPORT int QK_CALL QK_GetStreamInfo(QK_HANDLE handle, int value);
QK_EXPORT int QK_CALL QK_GetVideoFrame(QK_HANDLE handle, int value);
QK_EXPORT int QK_CALL QK_SetVertBlank(QK_HANDLE handle, int value);
QK_EXPORT int QK_CALL QK_SetStopFlag(QK_HANDLE handle);
QK_EXPORT int QK_CALL QK_SetVolume(QK_HANDLE handle, int volume);

// ---- Playback control ------------------------------------------------------------------------

// Starts playing into window (an X11 window id, or 0: play without a picture, closing the
// display the player had). A second call with another window moves the picture there; with
// the same window it changes nothing (a paused player stays paused). The first QK_Play of a
// live stream shows pictures at the stream's frame rate, at normal speed. QK_Play2's mode 1 or 2
// plays without a display, any other mode as QK_Play. 0; -1: NULL handle, the display thread
// could not start, or another window from inside this player's DrawCallBack. Host threads and
// the DecodeCallBack and MSGCallBack.
// The window id is not checked: one that names no window (or no X server at DISPLAY) gives 0
// too, and the pictures are then decoded and paced but nothing is shown and the DrawCallBack is
// not called; the same holds while the window is unmapped.
QK_EXPORT int QK_CALL QK_Play(QK_HANDLE handle, QK_HWND window);
QK_EXPORT int QK_CALL QK_Play2(QK_HANDLE handle, QK_HWND window, int mode);
// Ends the display thread, clears the picture and forgets the window; decoding goes on. 0; -1:
// NULL handle, or from inside this player's DrawCallBack. Allowed inside the DecodeCallBack and
// the MSGCallBack (for instance on 0x400).
QK_EXPORT int QK_CALL QK_Stop(QK_HANDLE handle);
// pause not 0 holds the picture on show (decoding goes on until the picture queue is full); 0
// plays on. 0; NULL: -1. Any thread, callbacks included.
QK_EXPORT int QK_CALL QK_Pause(QK_HANDLE handle, int pause);
// Pauses and shows the next decoded picture, if one waits. 0; -1: NULL handle, or from inside
// this player's DrawCallBack. Host threads and the DecodeCallBack and MSGCallBack.
QK_EXPORT int QK_CALL QK_OneByOne(QK_HANDLE handle);
// Speed code -3 to 3: 1/8, 1/4, 1/2, 1, 2, 4, 8 times the frame rate. 0 set or unchanged; -1:
// NULL handle, or any other code (nothing changes). Any thread, callbacks included.
QK_EXPORT int QK_CALL QK_SetSpeed(QK_HANDLE handle, int code);
// *code = the speed code in force. 0; -1: NULL handle or code NULL. Any thread.
QK_EXPORT int QK_CALL QK_GetSpeed(QK_HANDLE handle, int *code);
// Seeks a file to seconds; after the end of the file it starts reading again (a host may loop
// the file, also from its 0x400 MSGCallBack). A time at or past the file's end goes to its end:
// the next read is the end (0x400). The decoder's result (0, or -1 when the seek fails; a live
// stream gives 0 and does nothing); -1: NULL handle or no decoder. Any thread, callbacks
// included.
QK_EXPORT int QK_CALL QK_SetPlayTime(QK_HANDLE handle, int seconds);
// A file: *seconds = its play time in whole seconds, 0 to its length. A live stream: *seconds is no
// count of seconds but the StreamFrameInfo.timestamp of the last picture that reached the player
// while it was playing, in the host's own unit (milliseconds for a host that stamps frames in
// milliseconds), 0 before the first; with QK_STREAM_FLAG_DEMUXER the pictures carry the
// demuxer's time stamps instead of the host's. 0 (with *seconds 0 without a decoder);
// -1: NULL handle, seconds NULL, or a player without decode channel. Any thread.
QK_EXPORT int QK_CALL QK_GetPlayTime(QK_HANDLE handle, int *seconds);
// *seconds = a file's length in whole seconds. 0 (with *seconds 0 without a decoder); -1: NULL
// handle, seconds NULL, or a player without decode channel. Any thread.
QK_EXPORT int QK_CALL QK_GetFileTotalTime(QK_HANDLE handle, int *seconds);
// The size of the pictures the player shows (0 before the first); either pointer may be NULL.
// 0; NULL handle: -1. Any thread.
QK_EXPORT int QK_CALL QK_GetPictureSize(QK_HANDLE handle, int *width, int *height);
// Draws the picture on show again. 0 redrawn; -1: NULL handle, no window, no picture yet, the
// redraw did not reach the window (it is hidden, destroyed or was never a window), the display
// is busy drawing (try again), or from inside this player's DrawCallBack. Host threads and the
// DecodeCallBack and MSGCallBack.
QK_EXPORT int QK_CALL QK_Refresh(QK_HANDLE handle);
// Sound on and off (off by default). Sound plays on the default device while the player plays.
// 0; NULL: -1. Any thread, callbacks included.
QK_EXPORT int QK_CALL QK_OpenSound(QK_HANDLE handle);
QK_EXPORT int QK_CALL QK_CloseSound(QK_HANDLE handle);

// ---- Display settings (once the player has a display: after the first picture following a
// QK_Play with a window) --------------------------------------------------------------------

// The part of the picture (in picture pixels: left, top, right, bottom) stretched over the
// window; NULL for the whole picture. A rectangle reaching out of the picture is cut to it; one
// left without pixels (empty, inverted, or wholly outside the picture) shows none of the
// picture: the window turns black under the DrawCallBack's drawing. A display made anew (for a
// new picture size, another window, or after a lost window surface) shows the whole picture
// again. 0; -1: NULL handle or no display. Host threads and the DecodeCallBack and MSGCallBack.
QK_EXPORT int QK_CALL QK_ShowRect(QK_HANDLE handle, const QK_RECT *rect);
// Passed to the display. 0; -1: NULL handle or no display. As QK_ShowRect.
QK_EXPORT int QK_CALL QK_SetWindowMode(QK_HANDLE handle, int mode);
// param: five 32-bit integers, copied and passed to the display with a. 0; -1: NULL handle,
// param NULL or no display. As QK_ShowRect.
QK_EXPORT int QK_CALL QK_SetLookAtParam(QK_HANDLE handle, int a, const int *param);

// ---- Recordings and snapshots ----------------------------------------------------------------
// Two independent recordings of what the player decodes, each into its own AVI file (the path
// must end in .avi; missing folders are made). A start before the first picture is pending and
// gives 0; the recording starts with the first picture of a file, or the second of a live
// stream, whether or not the player plays, and holds the source from its first key picture on.
// Any other start begins its file at the next key picture. seconds above 0 limit the recording,
// counted from its first written picture: it then stops by itself and the MSGCallBack gets
// 0x103 (recording 2: 0x107) with its path, on a timer thread of the player, after 0x101
// (0x105) when its file could not be completed for lack of space. A run of writes that fail on
// a full disk is told once with 0x101 (0x105). fps: the recorded frame rate; 0 or less (and
// QK_StartRecord) takes a file's own rate, or a live stream's base frame rate at the call.
// 0; -1: NULL handle, path NULL or of 1024 bytes or more, an extension other than .avi, a folder
// that cannot be made, a file that cannot be created (checked without changing a file that is
// there, and nothing is left behind), that recording already running (nothing then changes; a
// pending start takes the new path, fps and seconds instead), or a start the decoder refuses.
// Host threads and the MSGCallBack and DecodeCallBack.
QK_EXPORT int QK_CALL QK_StartRecord(QK_HANDLE handle, const char *path, int seconds);
QK_EXPORT int QK_CALL QK_StartRecord2(QK_HANDLE handle, const char *path, int seconds, int fps);
QK_EXPORT int QK_CALL QK_StartRecordAnother(QK_HANDLE handle, const char *path, int seconds);
QK_EXPORT int QK_CALL QK_StartRecordAnother2(QK_HANDLE handle, const char *path, int seconds,
                                             int fps);
// Ends the recording and finishes its file. 0; -1: NULL handle, or that recording does not run
// (a pending start is cancelled); -28: it ended, but the disk was full and its file is
// incomplete. As the starts.
QK_EXPORT int QK_CALL QK_StopRecord(QK_HANDLE handle);
QK_EXPORT int QK_CALL QK_StopRecordAnother(QK_HANDLE handle);
// The picture now on show as a JPEG file of quality 80 (folders of the path made first); the
// last argument is not read. 0; -1: NULL handle, path NULL, no picture on show yet, or the file
// not written whole (it may then be left short). Any thread.
QK_EXPORT int QK_CALL QK_Snapshot(QK_HANDLE handle, const char *path, int reserved);
// One picture of a recorded file, the first after a seek to seconds, as a JPEG file (jpg) of
// the given quality; needs no player. QK_SnapshotFromFile2 with type 150 opens a raw H.265 file,
// which does not seek. The reserved argument is not read. 0; -1: file or jpg NULL, the file does
// not open, no picture before its end (seconds at or past the end included), or the JPEG not
// written. Any thread, on that thread.
QK_EXPORT int QK_CALL QK_SnapshotFromFile(const char *file, const char *jpg, int seconds,
                                          int reserved, int quality);
QK_EXPORT int QK_CALL QK_SnapshotFromFile2(const char *file, int type, const char *jpg, int seconds,
                                           int reserved, int quality);

// ---- Slice images ----------------------------------------------------------------------------

// seconds 0 or more: show the file's picture at that play time in window (an X11 window id),
// through a display of its own beside the player's; the file seeks there to take it, also
// without QK_Play, and after the last request plays on from there. Asking again for a window
// whose picture is shown, with the same time, changes nothing; with another time the picture
// there is taken again. QK_Refresh draws every shown slice picture again. A live stream keeps
// its requests waiting. seconds below 0: remove one request of window (the one being served,
// else the first waiting, else the first shown). 0 (also when window had no request); -1: NULL
// handle, a removal on a player that never had a request, or no memory. Any thread, callbacks
// included.
QK_EXPORT int QK_CALL QK_SetSliceImage(QK_HANDLE handle, QK_HWND window, int seconds);

// ---- Callbacks -------------------------------------------------------------------------------
// Each setter stores (handle, fn, user) as one unit; fn NULL switches the callback off. Called
// on a host thread, a setter returns only when no call of the callback it replaced is running
// any more on another thread, so the old user value may be freed at once. Called from inside a
// callback of the same player, it does not wait (the call on the stack may be the one it would
// wait for): the replaced callback may still be finishing on another thread of the player.

// Every decoded picture and PCM block, on the decode thread; with a DecodeCallBack set a file
// is read at decoding speed also without QK_Play. 0; NULL: -1.
QK_EXPORT int QK_CALL QK_SetDecodeCallBack(QK_HANDLE handle, DecodeCallBack fn, void *user);
// Drawing over each picture. 0; NULL: -1.
QK_EXPORT int QK_CALL QK_SetDrawCallBack(QK_HANDLE handle, DrawCallBack fn, void *user);
// The PlayerMessage codes; a player or a capture handle (a capture stores nothing). 0; NULL: -1.
QK_EXPORT int QK_CALL QK_SetMSGCallBack(QK_HANDLE handle, MSGCallBack fn, void *user);
// Encoded blocks of a sound capture; a player or a capture handle (a player stores nothing).
// 0; NULL: -1.
QK_EXPORT int QK_CALL QK_SetAVDataCallBack(QK_HANDLE handle, AVDataCallBack fn, void *user);

// ---- Sound capture for talk-back ---------------------------------------------------------------
//
// A capture handle records the default capture device in 40 ms blocks and codes them on its
// encode thread, which hands every coded block to the AVDataCallBack set with
// QK_SetAVDataCallBack on this handle: G.711 (encoder 1 A-law, 2 mu-law) gives one call of 320
// bytes for every 40 ms block captured; 19 (PCM) gives one call per capture delivery with the
// captured bytes unchanged; 32 (AAC) opens and runs but calls nothing. QK_SetMSGCallBack on a
// capture handle stores nothing. Replacing the AVDataCallBack returns when no call of the old one
// runs (at once from inside it).

// Opens the capture device and the encoder and starts the encode thread; capture starts with
// QK_StartCaptureSound. 0 with *out set; -1 with *out NULL: out NULL, no capture device, an
// encoder without a coder (4 to 7, 20, any code not listed; "could not open codec" on standard
// error), G.711 with a format other than 8000 Hz 16-bit mono, no memory or no thread. Host threads.
QK_EXPORT int QK_CALL QK_OpenCaptureSound(QK_HANDLE *out, int encoder, int sampleRate,
                                          int bitsPerSample, int channels);
// 0 capturing; 1 the capture did not start; -1: NULL handle. Host threads.
QK_EXPORT int QK_CALL QK_StartCaptureSound(QK_HANDLE handle);
// Stops capturing and drops what waits to be coded; once it returns no block reaches the host.
// It may be started again. 0; NULL: -1. Host threads and the AVDataCallBack.
QK_EXPORT int QK_CALL QK_StopCaptureSound(QK_HANDLE handle);
// Stops capturing, ends the encode thread and frees the handle; no block reaches the host once
// it returns. 0; NULL: -1; -1 with nothing done from inside this capture's AVDataCallBack (the
// thread it runs on is the one a close waits for). Host threads.
QK_EXPORT int QK_CALL QK_CloseCaptureSound(QK_HANDLE handle);

// ---- Stream record ---------------------------------------------------------------------------
//
// A stream record writes the frames a host feeds straight into an AVI file, without playing them:
// video as it comes, sound as 16-bit mono PCM (G.711 and IMA ADPCM frames are decoded on the way).
// It has no thread; every call runs on the caller's thread, one call at a time per handle.

// Makes the file (the name must end in .avi) with a video stream when info->videoCode is not 0
// (Motion JPEG, H.264, H.265; the size and frame rate of info, 25 for a rate of 0) and a sound
// stream when info->audioCode is not 0 (info's sample rate, 8000 for 0), and writes its header.
// 0 with *out set; -1 with *out NULL: out, path or info NULL, not an AVI name, the file cannot be
// made. Host threads.
QK_EXPORT int QK_CALL QK_OpenStreamRecord(const char *path, const StreamFrameInfo *info,
                                          QK_HANDLE *out);
// Writes one frame by info's media kind and code (and frame type for video: 1 marks a key frame):
// video 26, 96, 150; sound 1, 2, 20 (decoded) and 19 (written as it is). 0 written; a negative
// muxer error (-28 disk full); -1: NULL handle, data or info, length 0 or less, another code or
// media kind, or a stream the file does not have. Host threads.
QK_EXPORT int QK_CALL QK_InputRecordData(QK_HANDLE handle, const void *data, int length,
                                         const StreamFrameInfo *info);
// Writes the file's index, closes it and frees the handle. 0; NULL: -1. Host threads.
QK_EXPORT int QK_CALL QK_CloseStreamRecord(QK_HANDLE handle);

#endif
