/*
 * Routes the decoder library's create, decode and delete calls to static functions that find the
 * live fake through one global pointer. The constructor publishes that pointer and swaps in the
 * operation table, and the destructor undoes both. Calls are logged under the object's mutex, and
 * the answers come from the public script fields, so a test sets those before the calls they are
 * meant for.
 */
#include "platform/testing/Izv265dFake.h"

#include <atomic>
#include <cstring>

namespace qk {

namespace {

std::atomic<Izv265dFake *> g_fake{nullptr};

// A handle of the fake: a distinct address per decoder made.
struct FakeHandle {
    int id;
};

}  // namespace

Izv265dFake::Izv265dFake() {
    static constexpr Izv265dOperations kOperations{&Izv265dFake::Create, &Izv265dFake::Decode,
                                                   &Izv265dFake::Remove};
    // The pointer is set before the table goes in, so a call through the new operations already
    // finds the fake; the destructor takes the table out first for the same reason.
    g_fake.store(this);
    previous_ = Izv265dSetOperations(&kOperations);
}

Izv265dFake::~Izv265dFake() {
    Izv265dSetOperations(previous_);
    g_fake.store(nullptr);
}

std::vector<IZV265D_INIT_PARAM> Izv265dFake::InitRecords() const {
    std::lock_guard lock(mutex_);
    return initRecords_;
}

std::vector<Izv265dFake::Input> Izv265dFake::Inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
}

int Izv265dFake::Creates() const {
    std::lock_guard lock(mutex_);
    return creates_;
}

int Izv265dFake::Deletes() const {
    std::lock_guard lock(mutex_);
    return deletes_;
}

int Izv265dFake::LiveHandles() const {
    std::lock_guard lock(mutex_);
    return creates_ - deletes_;
}

int Izv265dFake::Create(IZV265D_HANDLE *handle, const IZV265D_INIT_PARAM *init) {
    Izv265dFake *fake = g_fake.load();
    if (!fake || !handle || !init)
        return IZV265D_FAIL;
    std::lock_guard lock(fake->mutex_);
    // Recorded before the scripted result is looked at: a create refused by the script shows up in
    // InitRecords() but not in Creates().
    fake->initRecords_.push_back(*init);
    if (fake->createResult != 0)
        return fake->createResult;
    *handle = new FakeHandle{fake->creates_++};
    return IZV265D_OK;
}

int Izv265dFake::Decode(IZV265D_HANDLE handle, const IZV265D_INARGS *in, IZV265D_OUTARGS *out) {
    Izv265dFake *fake = g_fake.load();
    if (!fake || !handle || !in || !out)
        return IZV265D_FAIL;
    std::lock_guard lock(fake->mutex_);
    Input input{{}, in->iLength, in->timeStamp, in->endOfStream};
    if (in->pStream && in->iLength > 0)
        input.bytes.assign(in->pStream, in->pStream + in->iLength);
    fake->inputs_.push_back(std::move(input));
    out->status = IZV265D_NO_PICTURE;
    // It holds no pictures: the end of the stream gives none.
    if (fake->decodeResult != 0 || !fake->deliverPictures || in->endOfStream)
        return fake->decodeResult;
    const int width = fake->pictureWidth;
    const int height = fake->pictureHeight;
    // For 64 x 48 the luma takes 3072 bytes and each chroma plane 768, so the buffer has 4608
    // bytes, with U at offset 3072 and V at 3840.
    const size_t lumaSize = static_cast<size_t>(width) * height;
    fake->picture_.assign(lumaSize + lumaSize / 2, 0x80);
    out->width = width;
    out->height = height;
    out->lumaStride = width;
    out->chromaStride = width / 2;
    // The planes point into picture_, which the next delivered picture overwrites, whichever
    // handle it is for.
    out->planeY = fake->picture_.data();
    out->planeU = out->planeY + lumaSize;
    out->planeV = out->planeU + lumaSize / 4;
    out->status = IZV265D_OK;
    return IZV265D_OK;
}

int Izv265dFake::Remove(IZV265D_HANDLE handle) {
    Izv265dFake *fake = g_fake.load();
    if (!handle)
        return IZV265D_FAIL;
    delete static_cast<FakeHandle *>(handle);
    // The handle is freed even when no fake is installed; only the count is skipped.
    if (fake) {
        std::lock_guard lock(fake->mutex_);
        ++fake->deletes_;
    }
    return IZV265D_OK;
}

}  // namespace qk
