// The exports of the recordings and snapshots: each checks the handle and hands on to the
// player; no exception leaves an export.
#include <memory>
#include <new>

#include "player/AVPlayer.h"
#include "qk_player.h"

namespace {

// Runs an operation of the handle's player: -1 for a NULL handle or when it throws.
template <typename Operation> int WithRecordingPlayer(QK_HANDLE handle, Operation operation) {
    // Tested before the casts, because the operation takes the player by reference and needs a
    // real object behind it.
    if (!handle)
        return -1;
    try {
        // The handle is read as a CAVBase pointer and only then cast down to CAVPlayer, so the
        // compiler can adjust the address if the two differ. The downcast is unchecked: the handle
        // must belong to a CAVPlayer.
        return operation(*static_cast<CAVPlayer *>(static_cast<CAVBase *>(handle)));
    } catch (...) {
        return -1;
    }
}

// The file snapshot through a player that lives only for it: opened (no decode thread),
// snapshot, closed.
template <typename Open>
int SnapshotThroughTemporaryPlayer(Open open, const char *file, const char *jpg, int seconds,
                                   int quality) {
    // Both paths are tested here, before the open callback runs, so the callers can capture file
    // without a test of their own.
    if (!file || !jpg)
        return -1;
    try {
        std::unique_ptr<CAVPlayer> player(new (std::nothrow) CAVPlayer);
        if (!player)
            return -1;
        // A nonzero open result skips the snapshot and goes back to the caller unchanged.
        int result = open(*player);
        if (result == 0) {
            // The shared_ptr keeps the channel alive during the snapshot and is released at the
            // end of this block, before Close runs. An open that succeeds but leaves no channel
            // counts as -1.
            std::shared_ptr<CDecodeChannel> channel = player->Channel();
            result = channel ? channel->SnapshotFromFile(jpg, seconds, quality) : -1;
        }
        // Runs after a failed open too, and its own result is not looked at, so the caller gets
        // the result of the open or the snapshot.
        player->Close();
        return result;
    } catch (...) {
        return -1;
    }
}

}  // namespace

// Passes a frame rate of 0, where QK_StartRecord2 passes the host's value. Capturing by reference
// is sound here because the operation runs before the export returns.
QK_EXPORT int QK_CALL QK_StartRecord(QK_HANDLE handle, const char *path, int seconds) {
    return WithRecordingPlayer(handle,
                               [&](CAVPlayer &p) { return p.StartRecord(0, path, seconds); });
}

QK_EXPORT int QK_CALL QK_StartRecord2(QK_HANDLE handle, const char *path, int seconds, int fps) {
    return WithRecordingPlayer(handle,
                               [&](CAVPlayer &p) { return p.StartRecord(fps, path, seconds); });
}

QK_EXPORT int QK_CALL QK_StopRecord(QK_HANDLE handle) {
    return WithRecordingPlayer(handle, [](CAVPlayer &p) { return p.StopRecord(); });
}

QK_EXPORT int QK_CALL QK_StartRecordAnother(QK_HANDLE handle, const char *path, int seconds) {
    return WithRecordingPlayer(
        handle, [&](CAVPlayer &p) { return p.StartRecordAnother(0, path, seconds); });
}

QK_EXPORT int QK_CALL QK_StartRecordAnother2(QK_HANDLE handle, const char *path, int seconds,
                                             int fps) {
    return WithRecordingPlayer(
        handle, [&](CAVPlayer &p) { return p.StartRecordAnother(fps, path, seconds); });
}

QK_EXPORT int QK_CALL QK_StopRecordAnother(QK_HANDLE handle) {
    return WithRecordingPlayer(handle, [](CAVPlayer &p) { return p.StopRecordAnother(); });
}

// The unnamed last parameter is accepted and ignored.
QK_EXPORT int QK_CALL QK_Snapshot(QK_HANDLE handle, const char *path, int) {
    return WithRecordingPlayer(handle, [&](CAVPlayer &p) { return p.Snapshot(path); });
}

QK_EXPORT int QK_CALL QK_SnapshotFromFile(const char *file, const char *jpg, int seconds, int,
                                          int quality) {
    return SnapshotThroughTemporaryPlayer([&](CAVPlayer &p) { return p.OpenFile(file); }, file, jpg,
                                          seconds, quality);
}

// Differs from QK_SnapshotFromFile only in passing type on to OpenFile2; the unnamed int is
// ignored in both.
QK_EXPORT int QK_CALL QK_SnapshotFromFile2(const char *file, int type, const char *jpg, int seconds,
                                           int, int quality) {
    return SnapshotThroughTemporaryPlayer([&](CAVPlayer &p) { return p.OpenFile2(file, type); },
                                          file, jpg, seconds, quality);
}
