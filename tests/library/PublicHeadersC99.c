/* The public headers compile as C99 with every warning an error; this file is only built. */
#include "qk_codec.h"
#include "qk_common.h"
#include "qk_display.h"
#include "qk_player.h"

/* Calls the stream interface from plain C, with a decode callback that must match the header's
   callback type, so a declaration that C cannot take stops the build. The void casts keep unused
   parameters from raising warnings, which are errors here. */
static void QK_CALL OnDecode(QK_HANDLE handle, uint8_t *p0, uint8_t *p1, uint8_t *p2, int stride0,
                             int stride1, const DecodeFrameInfo *info, void *user) {
    (void)handle, (void)p0, (void)p1, (void)p2, (void)stride0, (void)stride1, (void)info,
        (void)user;
}

int PublicHeadersC99(void);
int PublicHeadersC99(void) {
    /* The values go by position: a field added or moved in the struct shifts the ones after it. */
    StreamFrameInfo info = {STREAM_VIDEO_H264,
                            STREAM_AUDIO_G711A,
                            25,
                            8000,
                            640,
                            360,
                            0,
                            1,
                            STREAM_MEDIA_VIDEO,
                            QK_STREAM_FLAG_DROP_WHEN_FULL,
                            0};
    QK_HANDLE player = NULL;
    if (QK_OpenStream(&info, &player) != 0)
        return -1;
    QK_SetDecodeCallBack(player, OnDecode, NULL);
    return QK_CloseStream(player);
}
