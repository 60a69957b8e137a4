#pragma once

// The lock-manager table of operations in the shape FFmpeg's old lock manager expected:
// op 0 create a ZvThreadMutex into *mutex (-1 when it cannot be allocated), 1 lock, 2 unlock,
// 3 destroy and set *mutex to null; any other op does nothing. FFmpeg 5.1 serialises codec
// opening itself, so nothing registers this; it is kept for callers of the old shape.
int CodecLockManager(void **mutex, int op);
