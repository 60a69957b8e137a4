// Writes one Yv12Picture as a JPEG file: the common last step of both snapshots.
#pragma once

#include "display/Yv12Picture.h"

// Encodes the width x height picture at `quality` into an output of the writer's worst-case
// size and replaces the file at path with it ("wb"). 0 when the whole file was written; -1
// when the picture does not encode (nothing is then written and no file made), the file does
// not open, or the write or the close fails (a full disk).
int WriteJpegSnapshot(const char *path, const Yv12Picture *picture, int width, int height,
                      int quality);
