// Fuzzes a stream record: the input (FedStreamInput.h) gives the header the record is opened
// with and the frames fed to it, video and sound of any code, kind and size; the record writes
// them into one scratch AVI file per process, which is closed and removed at the end of a run.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "qk_player.h"
#include "tests/fuzz/FedStreamInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path =
        "/tmp/qk-stream-record-fuzz-" + std::to_string(getpid()) + ".avi";
    fed_stream::Reader reader(data, size);
    StreamFrameInfo open;
    if (!reader.OpenHeader(&open))
        return 0;
    QK_HANDLE record = nullptr;
    if (QK_OpenStreamRecord(path.c_str(), &open, &record) != 0) {
        if (record)
            __builtin_trap();  // a failed open hands out no handle
        return 0;
    }
    StreamFrameInfo frame;
    uint8_t control;
    const uint8_t *payload;
    int length;
    while (reader.Frame(open, &frame, &control, &payload, &length)) {
        const int result = QK_InputRecordData(record, payload, length, &frame);
        if (result > 0)
            __builtin_trap();  // 0 written, or a negative error
    }
    if (QK_CloseStreamRecord(record) != 0)
        __builtin_trap();
    std::remove(path.c_str());
    return 0;
}
