// The HEVC decoder library interface: three operations (create, decode, delete) and the three
// records exchanged with them. The default library decodes with FFmpeg's HEVC decoder; tests can
// install another table of operations (see platform/testing/Izv265dFake.h).
//
// The records keep the library's field order, integer widths and reserved gaps; pointers and the
// user value are pointer-sized, so the exact sizes below hold for 32-bit builds only.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void *IZV265D_HANDLE;

// Callbacks the library calls with the user value of the init record.
typedef void *(*IZV265D_MallocFxn)(uintptr_t userValue, uint32_t size);
typedef void (*IZV265D_FreeFxn)(uintptr_t userValue, void *pointer);
typedef void (*IZV265D_LogFxn)(uintptr_t userValue, int level, const char *format, ...);

// eThreadType values.
enum : int32_t {
    IZV265D_THREAD_CALLER = 0,   // decode on the calling thread
    IZV265D_THREAD_WORKERS = 1,  // the library may use worker threads
};

// Log levels passed to LogFxn.
enum : int {
    IZV265D_LOG_ERROR = 0,
    IZV265D_LOG_WARNING = 1,
    IZV265D_LOG_INFO = 2,
};

// Results of the operations and values of the output status.
enum : int32_t {
    IZV265D_OK = 0,
    IZV265D_FAIL = -1,
    IZV265D_NO_PICTURE = 1,  // status: the call delivered no picture
};

struct IZV265D_INIT_PARAM {
    uintptr_t userValue;  // handed back as the first argument of the callbacks
    int32_t iMaxWidth;
    int32_t iMaxHeight;
    int32_t iMaxRefNum;
    int32_t eThreadType;
    int32_t eOutputOrder;
    uint8_t reserved[4];
    IZV265D_MallocFxn MallocFxn;
    IZV265D_FreeFxn FreeFxn;
    IZV265D_LogFxn LogFxn;
};

struct IZV265D_INARGS {
    const uint8_t *pStream;  // one whole Annex B access unit (or several, in stream order)
    int32_t iLength;
    uint64_t timeStamp;
    uint32_t endOfStream;
    uint8_t reserved[4];
};

struct IZV265D_OUTARGS {
    uint32_t libraryField0;
    uint32_t bytesConsumed;
    uint8_t libraryFields8[12];
    int32_t status;  // 0: a picture is delivered below
    int32_t width;
    int32_t height;
    int32_t lumaStride;
    int32_t chromaStride;
    uint8_t *planeY;
    uint8_t *planeU;  // Cb, half width and half height
    uint8_t *planeV;  // Cr, half width and half height
    uint8_t libraryFieldsRest[116];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(IZV265D_INIT_PARAM) == 40 && offsetof(IZV265D_INIT_PARAM, MallocFxn) == 28);
static_assert(sizeof(IZV265D_INARGS) == 24 && offsetof(IZV265D_INARGS, endOfStream) == 16);
static_assert(sizeof(IZV265D_OUTARGS) == 168 && offsetof(IZV265D_OUTARGS, status) == 20 &&
              offsetof(IZV265D_OUTARGS, planeY) == 40 && offsetof(IZV265D_OUTARGS, planeV) == 48);
#endif

// Makes a library decoder: 0 and *handle set, or another value on failure.
int IZV265D_Create(IZV265D_HANDLE *handle, const IZV265D_INIT_PARAM *init);
// Decodes the bytes of the input record. Result 0 with status 0: a picture is described in the
// output record; its planes stay valid until the next call on that handle. Anything else: no
// picture for these bytes. The bytes are never offered again. With endOfStream set (no bytes)
// each call hands out one picture still held, until status says there is none; bytes after
// that start a new stream.
int IZV265D_Decode(IZV265D_HANDLE handle, const IZV265D_INARGS *in, IZV265D_OUTARGS *out);
// Releases the library decoder and all it allocated.
int IZV265D_Delete(IZV265D_HANDLE handle);

// The operations behind the three functions above.
struct Izv265dOperations {
    int (*create)(IZV265D_HANDLE *handle, const IZV265D_INIT_PARAM *init);
    int (*decode)(IZV265D_HANDLE handle, const IZV265D_INARGS *in, IZV265D_OUTARGS *out);
    int (*remove)(IZV265D_HANDLE handle);
};

// The FFmpeg-backed library.
const Izv265dOperations &Izv265dDefaultOperations();
// Installs a table of operations (null: the FFmpeg-backed one again) for the decoders created
// from now on; returns the previous one. A decoder keeps the table that created it.
const Izv265dOperations *Izv265dSetOperations(const Izv265dOperations *operations);
