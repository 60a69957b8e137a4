// How a player turns the codes and flags of a fed stream (StreamFrameInfo) into the values of
// the codec layer: the DecoderType of the open, the PacketType and PacketSubtype of each fed
// frame, the ReadMode and the drop mark.
#pragma once

#include <cstdint>

struct DecoderChoice {
    int32_t decoderType = 0;  // video part OR sound part; 0 when neither code is known
    int32_t g726BitRate = 0;  // bit/s for the G.726 codes, else 0
};

struct PacketCodes {
    int32_t type = 0;     // PacketType
    int32_t subtype = 0;  // PacketSubtype
};

DecoderChoice DecoderTypeForCodes(int videoCode, int audioCode);
// A video frame: H.264 passes its frame type on as the subtype (1 marks a key frame).
PacketCodes VideoPacketCodes(int videoCode, int frameType);
PacketCodes AudioPacketCodes(int audioCode);
// READ_MODE_DEMUXER when the flags' high byte is 0x12, else READ_MODE_PACKETS.
int ReadModeForStreamFlags(int streamFlags);
// True when the flags' low byte is 4: pictures that find the frame ring full are dropped.
bool DropWhenFullForStreamFlags(int streamFlags);
