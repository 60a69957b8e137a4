// The exported player interface: plain functions over a player handle. A handle is the address
// of the player's CAVBase part, so that the two setters shared with the sound capture reach either
// kind through the same base. Each export checks the handle and the host's pointers, then hands
// on to one operation of the player; no exception leaves an export.
#include <cstring>
#include <memory>
#include <new>

#include "player/AVPlayer.h"
#include "player/PlayerSpeed.h"
#include "qk_player.h"

namespace {

// A handle must be cast back to the very type it was made from: the CAVBase part need not lie at
// the start of a CAVPlayer.
CAVBase *AsBase(QK_HANDLE handle) { return static_cast<CAVBase *>(handle); }
// Valid only for the handle of a player. The downcast checks nothing at run time, so the handle of
// a sound capture must not come this way.
CAVPlayer *AsPlayer(QK_HANDLE handle) { return static_cast<CAVPlayer *>(AsBase(handle)); }
// Steps to the CAVBase part first, so that AsBase gets back exactly this address.
QK_HANDLE AsHandle(CAVPlayer *player) { return static_cast<CAVBase *>(player); }

// Runs an operation of the handle's player: -1 for a NULL handle or when it throws.
template <typename Operation> int WithPlayer(QK_HANDLE handle, Operation operation) {
    if (!handle)
        return -1;
    try {
        // The operation's own result becomes the export's result, so a -1 from the player looks
        // the same to the host as a NULL handle or a throw.
        return operation(*AsPlayer(handle));
    } catch (...) {
        return -1;
    }
}

// Makes a player and opens it with `open`; then its decode thread starts. 0 with its handle in
// *out, or -1 on any failure (a throw included) with the half-made player torn down and *out as
// it was.
template <typename Open> int OpenPlayer(QK_HANDLE *out, Open open) {
    try {
        // Owns the player until release() below, so an early return or a throw from `open`
        // destroys it. The nothrow form covers only the memory: an exception from the constructor
        // goes to the catch.
        std::unique_ptr<CAVPlayer> player(new (std::nothrow) CAVPlayer);
        if (!player)
            return -1;
        // The order matters: StartDecoding runs only when `open` returned 0, so no decode thread
        // starts on a player without a source.
        if (open(*player) != 0 || player->StartDecoding() != 0) {
            player->Close();
            return -1;
        }
        *out = AsHandle(player.release());
        return 0;
    } catch (...) {
        return -1;
    }
}

// Tears the player down and frees it, unless the call comes from one of its own callbacks.
int ClosePlayer(CAVPlayer *player) {
    // A result other than 0 means the player was not torn down, as when one of its callbacks is
    // still on this stack. It must then stay alive, and the handle stays valid for a later close
    // from elsewhere.
    if (player->Close() != 0)
        return -1;
    // From here on the handle points to freed memory; the host must not pass it to any export
    // again.
    delete player;
    return 0;
}

}  // namespace

// ---- Opening, closing and feeding ----

QK_EXPORT int QK_CALL QK_Initial(void) { return 0; }
QK_EXPORT int QK_CALL QK_Free(void) { return 0; }

QK_EXPORT int QK_CALL QK_OpenRecFile(const char *path, QK_HANDLE *out) {
    if (!out)
        return -1;
    *out = nullptr;
    // *out was cleared above, so after a failed open the host finds NULL there.
    return OpenPlayer(out, [path](CAVPlayer &p) { return p.OpenFile(path); });
}

QK_EXPORT int QK_CALL QK_OpenStream(const StreamFrameInfo *info, QK_HANDLE *out) {
    if (!out || !info)
        return -1;
    // *out is not cleared first here: after a failure it still holds whatever the host had in it,
    // so the result has to be checked before the handle is used.
    return OpenPlayer(out, [info](CAVPlayer &p) { return p.OpenStream(info); });
}

QK_EXPORT int QK_CALL QK_CloseRecFile(QK_HANDLE handle) {
    return WithPlayer(handle, [](CAVPlayer &p) { return ClosePlayer(&p); });
}

QK_EXPORT int QK_CALL QK_CloseStream(QK_HANDLE handle) {
    // A NULL stream handle counts as already closed and gives 0, whereas QK_CloseRecFile gives -1
    // for it.
    if (!handle)
        return 0;
    return WithPlayer(handle, [](CAVPlayer &p) { return ClosePlayer(&p); });
}

QK_EXPORT int QK_CALL QK_InputData(QK_HANDLE handle, const void *data, int length,
                                   const StreamFrameInfo *info) {
    return WithPlayer(handle, [=](CAVPlayer &p) {
        // An empty or missing delivery is refused before it reaches the player; a length of 0
        // gives -1, not 0.
        if (!info || !data || length <= 0)
            return -1;
        return p.InputData(data, length, info);
    });
}

QK_EXPORT int QK_CALL QK_SetFrameCache(QK_HANDLE handle, int count) {
    return WithPlayer(handle, [count](CAVPlayer &p) { return p.SetFrameCache(count); });
}

QK_EXPORT int QK_CALL QK_ResetVideoBuffer(QK_HANDLE handle) {
    return WithPlayer(handle, [](CAVPlayer &p) { return p.ResetVideoBuffer(); });
}

QK_EXPORT int QK_CALL QK_GetVideoBufferInfo(QK_HANDLE handle, int *limit, int *queued, int *fps) {
    return WithPlayer(handle, [=](CAVPlayer &p) {
        // Filled before the other two pointers are looked at: a host that passes only fps gets the
        // frame rate, although the call then returns -1.
        if (fps)
            *fps = p.GetDisplayFrameRate();
        if (!limit || !queued)
            return -1;
        return p.GetVideoBufferInfo(limit, queued);
    });
}

QK_EXPORT int QK_CALL QK_SetStreamInfo(QK_HANDLE handle, const StreamFrameInfo *info) {
    return WithPlayer(handle, [info](CAVPlayer &p) { return p.SetStreamInfo(info); });
}

QK_EXPORT int QK_CALL QK_GetStreamInfo(QK_HANDLE, int) { return 0; }
QK_EXPORT int QK_CALL QK_GetVideoFrame(QK_HANDLE, int) { return 0; }
QK_EXPORT int QK_CALL QK_SetVertBlank(QK_HANDLE, int) { return 0; }
QK_EXPORT int QK_CALL QK_SetStopFlag(QK_HANDLE) { return 0; }
QK_EXPORT int QK_CALL QK_SetVolume(QK_HANDLE, int) { return 0; }

// ---- Playback control ----

QK_EXPORT int QK_CALL QK_Play(QK_HANDLE handle, QK_HWND window) {
    // The same operation as QK_Play2, with the mode fixed to the window mode.
    return WithPlayer(handle,
                      [window](CAVPlayer &p) { return p.Play(kDisplayModeWindow, window); });
}

QK_EXPORT int QK_CALL QK_Play2(QK_HANDLE handle, QK_HWND window, int mode) {
    return WithPlayer(handle, [=](CAVPlayer &p) { return p.Play(mode, window); });
}

QK_EXPORT int QK_CALL QK_Stop(QK_HANDLE handle) {
    return WithPlayer(handle, [](CAVPlayer &p) { return p.Stop(); });
}

QK_EXPORT int QK_CALL QK_Pause(QK_HANDLE handle, int pause) {
    return WithPlayer(handle, [pause](CAVPlayer &p) { return p.Pause(pause); });
}

QK_EXPORT int QK_CALL QK_OneByOne(QK_HANDLE handle) {
    return WithPlayer(handle, [](CAVPlayer &p) { return p.OneByOne(); });
}

QK_EXPORT int QK_CALL QK_SetSpeed(QK_HANDLE handle, int code) {
    // The host speaks in speed codes and the player in factors. The conversion is made here and
    // undone in QK_GetSpeed, so the two functions have to stay in step.
    return WithPlayer(handle, [code](CAVPlayer &p) { return p.SetSpeed(SpeedCodeToFactor(code)); });
}

QK_EXPORT int QK_CALL QK_GetSpeed(QK_HANDLE handle, int *code) {
    return WithPlayer(handle, [code](CAVPlayer &p) {
        if (!code)
            return -1;
        SpeedFactorToCode(p.GetSpeed(), code);
        return 0;
    });
}

QK_EXPORT int QK_CALL QK_SetPlayTime(QK_HANDLE handle, int seconds) {
    return WithPlayer(handle, [seconds](CAVPlayer &p) { return p.SetPlayTime(seconds); });
}

QK_EXPORT int QK_CALL QK_GetPlayTime(QK_HANDLE handle, int *seconds) {
    return WithPlayer(handle, [seconds](CAVPlayer &p) {
        // Tested inside the operation, so a NULL handle is refused first; in either case nothing
        // is written.
        if (!seconds)
            return -1;
        return p.GetPlayTime(seconds);
    });
}

QK_EXPORT int QK_CALL QK_GetFileTotalTime(QK_HANDLE handle, int *seconds) {
    return WithPlayer(handle, [seconds](CAVPlayer &p) {
        if (!seconds)
            return -1;
        return p.GetFileTotalTime(seconds);
    });
}

QK_EXPORT int QK_CALL QK_GetPictureSize(QK_HANDLE handle, int *width, int *height) {
    return WithPlayer(handle, [=](CAVPlayer &p) { return p.GetPictureSize(width, height); });
}

QK_EXPORT int QK_CALL QK_Refresh(QK_HANDLE handle) {
    return WithPlayer(handle, [](CAVPlayer &p) { return p.Refresh(); });
}

QK_EXPORT int QK_CALL QK_OpenSound(QK_HANDLE handle) {
    return WithPlayer(handle, [](CAVPlayer &p) { return p.OpenSound(); });
}

QK_EXPORT int QK_CALL QK_CloseSound(QK_HANDLE handle) {
    return WithPlayer(handle, [](CAVPlayer &p) { return p.CloseSound(); });
}

QK_EXPORT int QK_CALL QK_SetSliceImage(QK_HANDLE handle, QK_HWND window, int seconds) {
    return WithPlayer(handle, [=](CAVPlayer &p) {
        // The sign of seconds picks the operation: 0 or more sets the slice image of the window
        // for that time, while a negative value such as -1 removes it.
        return seconds >= 0 ? p.SetSliceImage(window, seconds) : p.RemoveSliceImage(window);
    });
}

// ---- Display settings ----

QK_EXPORT int QK_CALL QK_ShowRect(QK_HANDLE handle, const QK_RECT *rect) {
    return WithPlayer(handle, [rect](CAVPlayer &p) {
        // A null rectangle is not an error here: it is handed on as null, unlike the null pointers
        // that other exports refuse.
        if (!rect)
            return p.ShowRect(nullptr);
        // The interface's own rectangle type is turned into a RECT field by field. The copy lives
        // only until this lambda returns, so ShowRect must not keep its address.
        const RECT copy{rect->left, rect->top, rect->right, rect->bottom};
        return p.ShowRect(&copy);
    });
}

QK_EXPORT int QK_CALL QK_SetWindowMode(QK_HANDLE handle, int mode) {
    return WithPlayer(handle, [mode](CAVPlayer &p) { return p.SetWindowMode(mode); });
}

QK_EXPORT int QK_CALL QK_SetLookAtParam(QK_HANDLE handle, int a, const int *param) {
    return WithPlayer(handle, [=](CAVPlayer &p) {
        if (!param)
            return -1;
        int32_t copy[5];
        // Reads five ints, 20 bytes, from the host, whatever `a` is; a shorter array would be read
        // past its end.
        std::memcpy(copy, param, sizeof copy);
        return p.SetLookAtParam(a, copy);
    });
}

// ---- Callbacks ----

QK_EXPORT int QK_CALL QK_SetDecodeCallBack(QK_HANDLE handle, DecodeCallBack fn, void *user) {
    // The host's handle goes along with the function and user value, as the player itself is
    // reached here only as a CAVPlayer, not in the form the host knows.
    return WithPlayer(handle, [=](CAVPlayer &p) { return p.SetDecodeCallBack(handle, fn, user); });
}

QK_EXPORT int QK_CALL QK_SetDrawCallBack(QK_HANDLE handle, DrawCallBack fn, void *user) {
    return WithPlayer(handle, [=](CAVPlayer &p) { return p.SetDrawCallBack(handle, fn, user); });
}

QK_EXPORT int QK_CALL QK_SetMSGCallBack(QK_HANDLE handle, MSGCallBack fn, void *user) {
    // Written out instead of using WithPlayer, which would cast to CAVPlayer: this setter also
    // serves the sound capture, so only the CAVBase part may be assumed.
    if (!handle)
        return -1;
    try {
        return AsBase(handle)->SetMSGCallBack(handle, fn, user);
    } catch (...) {
        return -1;
    }
}

QK_EXPORT int QK_CALL QK_SetAVDataCallBack(QK_HANDLE handle, AVDataCallBack fn, void *user) {
    if (!handle)
        return -1;
    try {
        AsBase(handle)->SetAVDataCallBack(handle, fn, user);
        // Reports only that nothing was thrown, whereas QK_SetMSGCallBack hands back its setter's
        // own result.
        return 0;
    } catch (...) {
        return -1;
    }
}
