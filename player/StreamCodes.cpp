/*
 * Maps stream codes to codec-layer values with pure functions that keep no state.
 * DecoderTypeForCodes serves the open, and the two packet functions label each fed frame. Unknown
 * codes give zeros or a default and are not reported as errors.
 */
#include "player/StreamCodes.h"

#include "qk_codec.h"
#include "qk_player.h"

DecoderChoice DecoderTypeForCodes(int videoCode, int audioCode) {
    DecoderChoice choice;
    switch (videoCode) {
    case STREAM_VIDEO_H264: choice.decoderType = DECODER_TYPE_H264; break;
    case STREAM_VIDEO_MJPEG: choice.decoderType = DECODER_TYPE_MJPEG; break;
    case STREAM_VIDEO_AVI: choice.decoderType = DECODER_TYPE_AVI; break;
    case STREAM_VIDEO_H265: choice.decoderType = DECODER_TYPE_H265; break;
    default: break;
    }
    // The sound bits are ORed in, so a stream with only one known code still gets that part of the
    // type.
    switch (audioCode) {
    case STREAM_AUDIO_G711A:
    case STREAM_AUDIO_G711U:
    case STREAM_AUDIO_PCM16:
    // These four share one decoder type; AudioPacketCodes tells them apart for each packet.
    case STREAM_AUDIO_IMA_ADPCM: choice.decoderType |= DECODER_TYPE_G711; break;
    case STREAM_AUDIO_G726_16K:
    case STREAM_AUDIO_G726_24K:
    case STREAM_AUDIO_G726_32K:
    case STREAM_AUDIO_G726_40K:
        choice.decoderType |= 0x1400;
        // Relies on the four G.726 codes being consecutive: the 32K code is 2 above the 16K one,
        // giving 16000 + 2 * 8000 = 32000.
        choice.g726BitRate = 16000 + (audioCode - STREAM_AUDIO_G726_16K) * 8000;
        break;
    default: break;
    }
    return choice;
}

PacketCodes VideoPacketCodes(int videoCode, int frameType) {
    switch (videoCode) {
    case STREAM_VIDEO_H264: return {PACKET_TYPE_H264, frameType};
    case STREAM_VIDEO_MJPEG: return {PACKET_TYPE_MJPEG, 0};
    case STREAM_VIDEO_H265: return {PACKET_TYPE_H265, 0};
    default: return {PACKET_TYPE_AVI, 0};  // AVI data and unknown codes: type 0, subtype 0
    }
}

PacketCodes AudioPacketCodes(int audioCode) {
    switch (audioCode) {
    case STREAM_AUDIO_G711A: return {PACKET_TYPE_G711A, PACKET_SUBTYPE_G711A};
    case STREAM_AUDIO_G711U: return {PACKET_TYPE_G711U, PACKET_SUBTYPE_G711U};
    case STREAM_AUDIO_PCM16: return {PACKET_TYPE_PCM, PACKET_SUBTYPE_PCM};
    // Shares its type with PCM, so only the subtype marks the data as coded.
    case STREAM_AUDIO_IMA_ADPCM: return {PACKET_TYPE_PCM, PACKET_SUBTYPE_IMA_ADPCM};
    case STREAM_AUDIO_G726_16K:
    case STREAM_AUDIO_G726_24K:
    case STREAM_AUDIO_G726_32K:
    case STREAM_AUDIO_G726_40K: return {PACKET_TYPE_G726, PACKET_SUBTYPE_G726};
    default: return {};
    }
}

int ReadModeForStreamFlags(int streamFlags) {
    // Each mask ignores the other byte, so the two settings combine freely: 0x1204 selects the
    // demuxer and dropping.
    return (streamFlags & 0xFF00) == QK_STREAM_FLAG_DEMUXER ? READ_MODE_DEMUXER : READ_MODE_PACKETS;
}

bool DropWhenFullForStreamFlags(int streamFlags) {
    return (streamFlags & 0xFF) == QK_STREAM_FLAG_DROP_WHEN_FULL;
}
