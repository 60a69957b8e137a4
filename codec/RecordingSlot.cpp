#include "codec/RecordingSlot.h"

#include <cstring>
#include <mutex>
#include <new>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/mem.h>
}

namespace BasicCodec {

namespace {

// The H.265 decoder leaves a packet in this form after dropping its leading empty parameter-set
// unit; the recording leaves out the first 5 bytes, the remains of that unit.
constexpr uint8_t kH265EmptyUnitPrefix[] = {0x00, 0x00, 0x00, 0x01, 0x40, 0x00,
                                            0x00, 0x00, 0x01, 0x40, 0x01};
constexpr int kH265EmptyUnitSkip = 5;

// Frame rates from 200 up are not believed; such a recording runs at 25.
constexpr int kMaxRecordFrameRate = 200;
constexpr int kFallbackRecordFrameRate = 25;

bool BeginsWithStartCode(const uint8_t *data, size_t size) {
    return (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

// H.264 or H.265 whose configuration is a record of an MP4 or MOV file: its packets hold
// length-prefixed units, which an AVI file cannot carry.
bool IsLengthPrefixed(AVCodecID codec, const std::vector<uint8_t> &extradata) {
    return (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC) && !extradata.empty() &&
           !BeginsWithStartCode(extradata.data(), extradata.size());
}

// The filter that turns such packets into start-code units, with the parameter sets of the
// configuration in front of the first key picture; null when it cannot be made.
BitstreamFilterPtr MakeAnnexBFilter(AVCodecID codec, const std::vector<uint8_t> &extradata,
                                    int frameRate) {
    const AVBitStreamFilter *filter =
        av_bsf_get_by_name(codec == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
    AVBSFContext *context = nullptr;
    if (filter == nullptr || av_bsf_alloc(filter, &context) < 0)
        return nullptr;
    BitstreamFilterPtr owned(context);
    AVCodecParameters *par = context->par_in;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = codec;
    par->extradata =
        static_cast<uint8_t *>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr)
        return nullptr;
    std::memcpy(par->extradata, extradata.data(), extradata.size());
    par->extradata_size = int(extradata.size());
    context->time_base_in = AVRational{1, frameRate};
    if (av_bsf_init(context) < 0)
        return nullptr;
    return owned;
}

// The NAL unit types found in an Annex B packet: a key picture (IDR, or another random-access
// picture of H.265), parameter sets, or other slices.
struct UnitsFound {
    bool keyPicture = false;
    bool parameterSets = false;
    bool otherSlices = false;
};

UnitsFound FindUnits(const uint8_t *data, int size, AVCodecID codec) {
    UnitsFound found;
    for (int p = 0; p + 3 < size; ++p) {
        if (data[p] != 0 || data[p + 1] != 0 || data[p + 2] != 1)
            continue;
        const uint8_t header = data[p + 3];
        if (codec == AV_CODEC_ID_H264) {
            const int type = header & 0x1F;
            found.keyPicture |= type == 5;
            found.parameterSets |= type == 7 || type == 8;
            found.otherSlices |= type >= 1 && type <= 4;
        } else {
            const int type = (header >> 1) & 0x3F;
            found.keyPicture |= type >= 16 && type <= 21;
            found.parameterSets |= type >= 32 && type <= 34;
            found.otherSlices |= type <= 9;
        }
        p += 2;
    }
    return found;
}

// Whether a video packet can begin a recording: a key picture.
bool BeginsRecording(const AVPacket *packet, AVCodecID codec, bool lengthPrefixed) {
    // Every Motion JPEG picture stands on its own.
    if ((packet->flags & AV_PKT_FLAG_KEY) != 0 || codec == AV_CODEC_ID_MJPEG)
        return true;
    // Length-prefixed packets come from a container that marks its key pictures.
    if (lengthPrefixed || (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) ||
        packet->data == nullptr)
        return false;
    // A fed packet that is not marked: a key picture, or parameter sets alone (sent ahead of the
    // key picture in a packet of their own), by its units.
    const UnitsFound units = FindUnits(packet->data, packet->size, codec);
    return units.keyPicture || (units.parameterSets && !units.otherSlices);
}

}  // namespace

RecordingSource RecordingSource::From(const AVCodecContext *video, int streamFrameRate,
                                      const AVCodecContext *audio) {
    RecordingSource source;
    if (video != nullptr) {
        source.hasVideo = true;
        source.videoCodec = video->codec_id;
        source.width = video->width;
        source.height = video->height;
        source.videoBitRate = video->bit_rate;
        source.streamFrameRate = streamFrameRate;
        if (video->extradata != nullptr && video->extradata_size > 0)
            source.videoExtradata.assign(video->extradata,
                                         video->extradata + video->extradata_size);
    }
    if (audio != nullptr) {
        source.hasAudio = true;
        source.sampleRate = audio->sample_rate;
        source.channels = audio->ch_layout.nb_channels;
        // The recording holds the decoded 16-bit PCM, whatever the source's coding (G.711,
        // G.726): its bit rate, from which the container times the sound, is that of the PCM.
        source.audioBitRate = int64_t(source.sampleRate) * source.channels * 16;
    }
    return source;
}

void CRecordingLeadIn::SetSource(const RecordingSource &source) {
    videoCodec_ = source.hasVideo ? source.videoCodec : AV_CODEC_ID_NONE;
    lengthPrefixed_ = IsLengthPrefixed(source.videoCodec, source.videoExtradata);
}

void CRecordingLeadIn::Add(const AVPacket *packet, bool video) {
    if (state_ == State::Ended)
        return;
    if (state_ == State::WaitingForKeyPicture) {
        if (!video || videoCodec_ == AV_CODEC_ID_NONE ||
            !BeginsRecording(packet, videoCodec_, lengthPrefixed_))
            return;
        state_ = State::Keeping;
    }
    PacketPtr kept(av_packet_alloc());
    // A packet without a buffer of its own (the decoder's PCM) is copied.
    if (!kept || av_packet_ref(kept.get(), packet) < 0) {
        End();
        return;
    }
    bytes_ += size_t(kept->size);
    packets_.push_back(std::move(kept));
    if (bytes_ > kMaxBytes)
        End();
}

void CRecordingLeadIn::OnPicture() {
    if (state_ != State::Ended && ++pictures_ > kPicturesKeptFor)
        End();
}

void CRecordingLeadIn::Reset() {
    End();
    state_ = State::WaitingForKeyPicture;
    pictures_ = 0;
}

void CRecordingLeadIn::End() {
    state_ = State::Ended;
    packets_.clear();
    packets_.shrink_to_fit();
    bytes_ = 0;
}

CRecordingSlot::CRecordingSlot(uint32_t diskFullBit, uint32_t firstWriteBit)
    : diskFullBit_(diskFullBit), firstWriteBit_(firstWriteBit) {}

CRecordingSlot::~CRecordingSlot() { Stop(); }

int CRecordingSlot::Start(const char *path, int fps, const RecordingSource *source) {
    std::lock_guard lock(lock_);
    if (source == nullptr || recorder_ != nullptr)
        return -1;
    auto recorder = std::unique_ptr<CMediaRecorder>(new (std::nothrow) CMediaRecorder);
    if (recorder == nullptr)
        return -1;
    int result = -1;
    BitstreamFilterPtr toAnnexB;
    if (recorder->Open(path) == 0) {
        bool streamsAdded = true;
        if (source->hasVideo) {
            int rate = fps > 0 ? fps : source->streamFrameRate;
            if (rate >= kMaxRecordFrameRate)
                rate = kFallbackRecordFrameRate;
            streamsAdded =
                recorder->AddVideoStream(source->videoCodec, source->width, source->height, rate,
                                         source->videoBitRate) == 0;
            // A recording that no player could decode is refused.
            if (streamsAdded && IsLengthPrefixed(source->videoCodec, source->videoExtradata)) {
                toAnnexB = MakeAnnexBFilter(source->videoCodec, source->videoExtradata, rate);
                if (!filterPacket_)
                    filterPacket_.reset(av_packet_alloc());
                streamsAdded = toAnnexB != nullptr && filterPacket_ != nullptr;
            }
        }
        if (streamsAdded && source->hasAudio)
            streamsAdded = recorder->AddAudioStream(source->audioBitRate, source->sampleRate,
                                                    source->channels) == 0;
        // A stream that could not be added fails the start rather than leaving the file without it.
        if (streamsAdded)
            result = recorder->Begin();
    }
    recorder_ = std::move(recorder);
    toAnnexB_ = std::move(toAnnexB);
    videoCodec_ = source->videoCodec;
    // Only a recording that opened can announce its first write.
    firstWritePending_ = result == 0;
    waitingForKeyPicture_ = source->hasVideo;
    leadInPending_ = true;
    diskFullTold_ = false;
    return result;
}

uint32_t CRecordingSlot::Write(const AVPacket *packet, int videoStreamIndex, int audioStreamIndex,
                               const CRecordingLeadIn *leadIn) {
    std::lock_guard lock(lock_);
    if (recorder_ == nullptr)
        return 0;
    uint32_t status = 0;
    // The lead-in holds only packets that went by before this start: none is written twice.
    if (leadInPending_) {
        leadInPending_ = false;
        if (leadIn != nullptr)
            for (const PacketPtr &kept : leadIn->Packets())
                status |= WriteLocked(kept.get(), videoStreamIndex, audioStreamIndex);
    }
    return status | WriteLocked(packet, videoStreamIndex, audioStreamIndex);
}

uint32_t CRecordingSlot::WriteLocked(const AVPacket *packet, int videoStreamIndex,
                                     int audioStreamIndex) {
    if (packet == nullptr || packet->stream_index < 0)
        return 0;
    const bool video = packet->stream_index == videoStreamIndex;
    if (!video && packet->stream_index != audioStreamIndex)
        return 0;
    // Pictures before the first key picture cannot be decoded, and sound from before it would
    // run ahead of the pictures.
    if (waitingForKeyPicture_) {
        if (!video || !BeginsRecording(packet, videoCodec_, toAnnexB_ != nullptr))
            return 0;
        waitingForKeyPicture_ = false;
    }
    const int result =
        video ? WriteVideo(packet) : recorder_->WriteAudio(packet->data, packet->size);
    // Once a write has failed for lack of space the file takes nothing more, and every later
    // write fails the same: the host hears of it once.
    if (result == AVERROR(ENOSPC)) {
        const bool tell = !diskFullTold_;
        diskFullTold_ = true;
        return tell ? diskFullBit_ : 0;
    }
    if (firstWritePending_) {
        firstWritePending_ = false;
        return firstWriteBit_;
    }
    return 0;
}

int CRecordingSlot::WriteVideo(const AVPacket *packet) {
    if (!toAnnexB_)
        return WriteVideoBytes(packet->data, packet->size, (packet->flags & AV_PKT_FLAG_KEY) != 0);
    AVPacket *converted = filterPacket_.get();
    if (av_packet_ref(converted, packet) < 0)
        return -1;
    // The filter takes the reference over, also when it refuses the packet.
    if (av_bsf_send_packet(toAnnexB_.get(), converted) < 0) {
        av_packet_unref(converted);
        return -1;
    }
    int result = 0;
    while (av_bsf_receive_packet(toAnnexB_.get(), converted) == 0) {
        const int written = WriteVideoBytes(converted->data, converted->size,
                                            (converted->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(converted);
        if (result >= 0)
            result = written;
    }
    return result;
}

int CRecordingSlot::WriteVideoBytes(const uint8_t *data, int size, bool key) {
    if (size >= int(sizeof kH265EmptyUnitPrefix) && data != nullptr &&
        std::memcmp(data, kH265EmptyUnitPrefix, sizeof kH265EmptyUnitPrefix) == 0) {
        data += kH265EmptyUnitSkip;
        size -= kH265EmptyUnitSkip;
    }
    return recorder_->WriteVideo(data, size, uint16_t(key ? 1 : 0));
}

int CRecordingSlot::Stop() {
    std::lock_guard lock(lock_);
    if (recorder_ == nullptr)
        return -1;
    const int closed = recorder_->Close();
    recorder_.reset();
    toAnnexB_.reset();
    // The recording ends either way; a file left without its end for lack of space says so.
    return closed == AVERROR(ENOSPC) ? closed : 0;
}

}  // namespace BasicCodec
