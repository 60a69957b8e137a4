// A stream record: writes the frames that a host feeds straight into an AVI file, without a
// player. Video frames are written as they come; sound is stored as 16-bit mono PCM, G.711 and
// IMA ADPCM frames being decoded on the way.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/FfmpegPtr.h"
#include "qk_player.h"

class CMediaRecorder;
namespace BasicCodec {
class CExternDecoder;
}

class CStreamRecord {
public:
    // The frame rate and sample rate taken when the stream's info gives 0.
    static constexpr int kDefaultFrameRate = 25;
    static constexpr int kDefaultSampleRate = 8000;

    // Makes the recorder; Ready() tells whether that succeeded.
    CStreamRecord();
    CStreamRecord(const CStreamRecord &) = delete;
    CStreamRecord &operator=(const CStreamRecord &) = delete;
    ~CStreamRecord();

    bool Ready() const { return recorder_ != nullptr; }
    // Makes the file with the streams that info describes and writes its header: 0 or -1.
    int Open(const char *path, const StreamFrameInfo &info);
    // Writes one fed frame by its media kind and code: 0, a negative muxer error, or -1 for a
    // frame the record does not take.
    int Input(const uint8_t *data, int length, const StreamFrameInfo &info);
    // Writes the trailer and closes the file: 0, or -1 when nothing was open.
    int Close();

    // Adds the 16-bit mono PCM stream, with the decoder of a G.711 or IMA ADPCM stream.
    int AddAudio(int audioCode, int sampleRate);
    // Writes one sound frame of the given code as PCM: 0, a negative muxer error, or -1.
    int WriteAudio(const uint8_t *data, int length, int audioCode);

private:
    // Makes and opens the sound decoder unless there is one: false when that fails.
    bool EnsureAudioDecoder();

    std::unique_ptr<CMediaRecorder> recorder_;
    std::unique_ptr<BasicCodec::CExternDecoder> audioDecoder_;
    BasicCodec::PacketPtr packet_;  // lends the fed bytes to the decoder, never owns them
    BasicCodec::FramePtr frame_;    // the decoder's PCM (its own sample buffer)
};
