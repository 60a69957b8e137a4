/* play_file: the player interface in its shortest use. Opens a recorded file, counts the
   pictures drawn through the draw callback, plays the file in an X11 window (0 plays without a
   picture) until its end, and closes the player. QK_OpenSound before QK_Play would add the
   file's sound on the default sound device.
     play_file <file.avi> [X11 window id] */
#include <qkplayer/qk_player.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static atomic_int drawn;
static atomic_int ended;

/* On the player's display thread, after each picture was drawn into the back buffer. */
static void QK_CALL OnDraw(QK_HANDLE player, QK_HDC dc, void *user) {
    (void)player, (void)dc, (void)user;
    atomic_fetch_add(&drawn, 1);
}

/* On the decode thread: the file came to its end. */
static void QK_CALL OnMessage(QK_HANDLE player, int message, const char *path, void *user) {
    (void)player, (void)path, (void)user;
    if (message == PLAYER_MSG_END_OF_FILE)
        atomic_store(&ended, 1);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <file.avi> [X11 window id]\n", argv[0]);
        return 2;
    }
    QK_HWND window = argc > 2 ? (QK_HWND)strtoul(argv[2], NULL, 0) : 0;
    QK_HANDLE player = NULL;
    if (QK_OpenRecFile(argv[1], &player) != 0) {
        fprintf(stderr, "%s does not open\n", argv[1]);
        return 1;
    }
    QK_SetDrawCallBack(player, OnDraw, NULL);
    QK_SetMSGCallBack(player, OnMessage, NULL);
    QK_Play(player, window);
    int seconds = 0;
    QK_GetFileTotalTime(player, &seconds);
    printf("playing %s, %d s\n", argv[1], seconds);

    const struct timespec tenth = {0, 100 * 1000 * 1000};
    while (!atomic_load(&ended))
        nanosleep(&tenth, NULL);
    QK_CloseRecFile(player);
    printf("%d pictures drawn\n", atomic_load(&drawn));
    return 0;
}
