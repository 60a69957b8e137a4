// CMediaRecorder: writes one recording file through FFmpeg's AVI muxer. The video stream
// carries the compressed packets as they are handed in, the audio stream 16-bit PCM.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "codec/FfmpegPtr.h"
#include "platform/ZvThreadMutex.h"

class CMediaRecorder {
public:
    CMediaRecorder();
    ~CMediaRecorder();
    CMediaRecorder(const CMediaRecorder &) = delete;
    CMediaRecorder &operator=(const CMediaRecorder &) = delete;

    // Chooses the container from the file name's extension (AVI only) and makes the output
    // context. 0, or -1 (null path, no AVI extension, already open).
    int Open(const char *path);
    // Adds the video stream (call it before AddAudioStream so that video is stream 0).
    // 0, or -1 (no context, a video stream already, frame rate 0 or below).
    int AddVideoStream(AVCodecID codecId, int width, int height, int frameRate, int64_t bitRate);
    // Adds a stream of signed 16-bit little-endian PCM. 0, or -1.
    int AddAudioStream(int64_t bitRate, int sampleRate, int channels);
    // Opens the file and writes the header. 0, or -1.
    int Begin();
    // Writes one packet, without interleaving (the first goes through to the file at once):
    // FFmpeg's result (AVERROR(ENOSPC) when the disk is full, and for every packet after that),
    // or -1 when the recorder is not ready or has no stream of that kind.
    int WriteVideo(const uint8_t *data, int size, uint16_t key);
    int WriteAudio(const uint8_t *data, int size);
    // Writes the trailer (the index) when the header was written, closes the file and frees the
    // context; the object may be opened again. 0; -1 when there was no context; FFmpeg's error
    // (AVERROR(ENOSPC) on a full disk) when the file could not be completed.
    int Close();

private:
    // A new stream of the output context; null without a context.
    AVStream *NewStream(AVMediaType type, AVCodecID codecId);
    int WritePacket(bool video, const uint8_t *data, int size, bool key);

    std::string name_;
    const AVOutputFormat *format_ = nullptr;
    BasicCodec::OutputContextPtr context_;
    AVStream *audioStream_ = nullptr;
    AVStream *videoStream_ = nullptr;
    bool ready_ = false;
    // The first packet has been pushed through to the file (see WritePacket).
    bool reachedFile_ = false;
    ZvThreadMutex mutex_;
    BasicCodec::PacketPtr packet_;  // reused by every write; never owns the data
    int64_t videoPackets_ = 0;      // running counts: the muxer's time stamps
    int64_t audioPackets_ = 0;
};
