// qkdemo: shows what the library does from a host's side.
#include <cstdio>

#include "qk_codec.h"

int main() {
    std::printf("qkplayer %s\n", QKPLAYER_VERSION);
    return 0;
}
