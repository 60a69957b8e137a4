// A scripted HEVC decoder library for tests: installed in place of the FFmpeg-backed one, it
// records every init and input record it is given and answers as the script says.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Izv265Decoder.h"

namespace qk {

class Izv265dFake {
public:
    // Installs the fake for the lifetime of the object (one at a time).
    Izv265dFake();
    ~Izv265dFake();
    Izv265dFake(const Izv265dFake &) = delete;
    Izv265dFake &operator=(const Izv265dFake &) = delete;

    // The script.
    int createResult = 0;          // what IZV265D_Create returns (0: a handle is made)
    int decodeResult = 0;          // what IZV265D_Decode returns
    bool deliverPictures = false;  // status 0 with a gray picture of pictureWidth x pictureHeight
                                   // for every call with bytes (none at the end of the stream)
    int pictureWidth = 64;
    int pictureHeight = 48;

    // What the library saw.
    struct Input {
        std::vector<uint8_t> bytes;
        int32_t length;
        uint64_t timeStamp;
        uint32_t endOfStream;
    };
    std::vector<IZV265D_INIT_PARAM> InitRecords() const;
    std::vector<Input> Inputs() const;
    int Creates() const;
    int Deletes() const;
    int LiveHandles() const;

private:
    static int Create(IZV265D_HANDLE *handle, const IZV265D_INIT_PARAM *init);
    static int Decode(IZV265D_HANDLE handle, const IZV265D_INARGS *in, IZV265D_OUTARGS *out);
    static int Remove(IZV265D_HANDLE handle);

    mutable std::mutex mutex_;
    std::vector<IZV265D_INIT_PARAM> initRecords_;
    std::vector<Input> inputs_;
    std::vector<uint8_t> picture_;
    int creates_ = 0;
    int deletes_ = 0;
    const Izv265dOperations *previous_ = nullptr;
};

}  // namespace qk
