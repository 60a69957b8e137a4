// The recording operations of the decoder base. Until the AVI recorder is built, no recording
// starts: the starts and stops report "not recording" and packets raise no status bits.
#include "codec/BaseDecode.h"

namespace BasicCodec {

int CBaseDecode::StartRecord(const char *, int) { return -1; }

uint32_t CBaseDecode::WriteRecord(AVPacket *) { return 0; }

int CBaseDecode::StopRecord() { return -1; }

int CBaseDecode::StartRecordAnother(const char *, int) { return -1; }

int CBaseDecode::StopRecordAnother() { return -1; }

}  // namespace BasicCodec
