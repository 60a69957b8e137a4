/*
 * Maps numbered operations onto a heap-allocated mutex held in the caller's void pointer. Locking,
 * unlocking and destroying a null mutex still report success.
 */
#include "codec/CodecLockManager.h"

#include <new>

#include "platform/ZvThreadMutex.h"

int CodecLockManager(void **mutex, int op) {
    switch (op) {
    case 0: {
        if (!mutex)
            return -1;
        auto *created = new (std::nothrow) ZvThreadMutex;
        if (!created)
            return -1;
        *mutex = static_cast<ZvThreadMutex_Windows *>(created);
        return 0;
    }
    // The void pointer was stored as a ZvThreadMutex_Windows pointer, so every later operation
    // must cast it back to that same type.
    case 1:
        if (mutex && *mutex)
            static_cast<ZvThreadMutex_Windows *>(*mutex)->Lock();
        return 0;
    case 2:
        if (mutex && *mutex)
            static_cast<ZvThreadMutex_Windows *>(*mutex)->Unlock();
        return 0;
    case 3:
        if (mutex) {
            delete static_cast<ZvThreadMutex_Windows *>(*mutex);
            *mutex = nullptr;
        }
        return 0;
    default: return 0;
    }
}
