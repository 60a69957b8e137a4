// The exported stream record interface: a handle is the address of a CStreamRecord.
#include <memory>
#include <new>

#include "player/StreamRecord.h"
#include "qk_player.h"

QK_EXPORT int QK_CALL QK_OpenStreamRecord(const char *path, const StreamFrameInfo *info,
                                          QK_HANDLE *out) {
    if (!out)
        return -1;
    *out = nullptr;
    if (!path || !info)
        return -1;
    try {
        std::unique_ptr<CStreamRecord> record(new (std::nothrow) CStreamRecord);
        if (!record || !record->Ready() || record->Open(path, *info) != 0)
            return -1;
        *out = record.release();
        return 0;
    } catch (...) {
        return -1;
    }
}

QK_EXPORT int QK_CALL QK_InputRecordData(QK_HANDLE handle, const void *data, int length,
                                         const StreamFrameInfo *info) {
    if (!handle || !data || !info || length < 1)
        return -1;
    try {
        return static_cast<CStreamRecord *>(handle)->Input(static_cast<const uint8_t *>(data),
                                                           length, *info);
    } catch (...) {
        return -1;
    }
}

QK_EXPORT int QK_CALL QK_CloseStreamRecord(QK_HANDLE handle) {
    if (!handle)
        return -1;
    auto *record = static_cast<CStreamRecord *>(handle);
    record->Close();
    delete record;
    return 0;
}
