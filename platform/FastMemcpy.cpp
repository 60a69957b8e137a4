#include "platform/FastMemcpy.h"

#include <cstring>

// The C library's copy already moves wide blocks with the best instructions of the processor,
// and needs no multimedia state cleared afterwards.
void FastMemcpy(void *destination, const void *source, size_t n) {
    if (n > 0)
        std::memcpy(destination, source, n);
}
