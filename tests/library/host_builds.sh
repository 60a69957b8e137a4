#!/usr/bin/env bash
# Builds and runs the C host in host/ against the library, as a host's build would get it:
#   host_builds.sh installed     installs the built library into a fresh prefix, then builds the
#                                host once through pkg-config and once through find_package(),
#                                and examples/play_file.c through pkg-config as the README says
#   host_builds.sh subdirectory  builds the library as add_subdirectory() of the host's project
# Settings come from the environment: QK_CMAKE, QK_GENERATOR, QK_TOOLCHAIN (may be empty),
# QK_CC, QK_HOST_FLAGS (the sanitizer flags the library was built with), QK_PKG_CONFIG,
# QK_SOURCE_DIR, QK_BUILD_DIR, QK_LIBDIR, QK_VERSION, QK_WORK_DIR and QK_CLIP (a 1 s AVI file
# that play_file plays); and the choices of the library's own build that its configuration
# depends on, QK_BUILD_BENCH and QK_RTSP_TEST_SERVER.
set -euo pipefail
mode=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$QK_WORK_DIR/$mode
rm -rf "$work"
mkdir -p "$work"

cmake_args=(-G "$QK_GENERATOR" -DCMAKE_C_COMPILER="$QK_CC" -DQK_EXPECTED_VERSION="$QK_VERSION"
  -DCMAKE_C_FLAGS="$QK_HOST_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$QK_HOST_FLAGS")
[ -n "$QK_TOOLCHAIN" ] && cmake_args+=(--toolchain "$QK_TOOLCHAIN")

# Runs a step quietly; its output is shown only when it fails.
quiet() {
  "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log"; echo "failed: $*"; exit 1; }
}

# play_file played the clip to its end without a window: it told the clip's length, and drew
# nothing.
expect_clip_played() {
  grep -q -x "playing $QK_CLIP, 1 s" <<<"$1" && grep -q -x '0 pictures drawn' <<<"$1" || {
    echo "play_file did not play $QK_CLIP as expected:"; echo "$1"; exit 1; }
}

# The host links libqkplayer by its SONAME, the name that the installed symlink carries.
expect_soname() {
  readelf -d "$1" | grep -q 'NEEDED.*\[libqkplayer\.so\.[0-9]*\]' || {
    echo "$1 does not need libqkplayer by its SONAME"; readelf -d "$1"; exit 1; }
}

case "$mode" in
installed)
  prefix=$work/prefix
  quiet "$QK_CMAKE" --install "$QK_BUILD_DIR" --prefix "$prefix"
  libdir=$prefix/$QK_LIBDIR
  soname_link=$(readelf -d "$libdir/libqkplayer.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
  [ -n "$soname_link" ] && [ -L "$libdir/$soname_link" ] || { echo "no SONAME symlink in $libdir"; exit 1; }

  # pkg-config sees only the fresh prefix.
  export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH=
  pc_version=$("$QK_PKG_CONFIG" --modversion qkplayer)
  [ "$pc_version" = "$QK_VERSION" ] || { echo "qkplayer.pc has version $pc_version"; exit 1; }
  # shellcheck disable=SC2046,SC2086
  "$QK_CC" -std=c99 -Wall -Wextra -Werror $QK_HOST_FLAGS -DQK_EXPECTED_VERSION="\"$QK_VERSION\"" \
    "$here/host/host.c" -o "$work/pkg-config-host" $("$QK_PKG_CONFIG" --cflags --libs qkplayer)
  expect_soname "$work/pkg-config-host"
  LD_LIBRARY_PATH=$libdir "$work/pkg-config-host"

  # The README's example, built as the README says. The prefix is outside the loader's paths:
  # run with LD_LIBRARY_PATH, or built with a run path to the folder that pkg-config names.
  # shellcheck disable=SC2046,SC2086
  "$QK_CC" -Wall -Wextra -Werror $QK_HOST_FLAGS "$QK_SOURCE_DIR/examples/play_file.c" \
    -o "$work/play_file" $("$QK_PKG_CONFIG" --cflags --libs qkplayer)
  expect_clip_played "$(LD_LIBRARY_PATH=$libdir "$work/play_file" "$QK_CLIP" 0)"
  # shellcheck disable=SC2046,SC2086
  "$QK_CC" -Wall -Wextra -Werror $QK_HOST_FLAGS "$QK_SOURCE_DIR/examples/play_file.c" \
    -o "$work/play_file-rpath" $("$QK_PKG_CONFIG" --cflags --libs qkplayer) \
    -Wl,-rpath,"$("$QK_PKG_CONFIG" --variable=libdir qkplayer)"
  expect_clip_played "$(env -u LD_LIBRARY_PATH "$work/play_file-rpath" "$QK_CLIP" 0)"

  quiet "$QK_CMAKE" -S "$here/host" -B "$work/package-host" "${cmake_args[@]}" -DCMAKE_PREFIX_PATH="$prefix"
  quiet "$QK_CMAKE" --build "$work/package-host"
  expect_soname "$work/package-host/host"
  # CMake's build tree finds the installed library on its own (its run path).
  "$work/package-host/host"
  ;;
subdirectory)
  # Tests and benches are configured too (their paths must hold inside a host's tree), but only
  # the library and the host are built.
  quiet "$QK_CMAKE" -S "$here/host" -B "$work/build" "${cmake_args[@]}" -DQKPLAYER_SOURCE_DIR="$QK_SOURCE_DIR" \
    -DQK_BUILD_BENCH="$QK_BUILD_BENCH" -DQK_HOST_RTSP_TEST_SERVER="$QK_RTSP_TEST_SERVER"
  quiet "$QK_CMAKE" --build "$work/build" --target host -j 4
  expect_soname "$work/build/host"
  "$work/build/host"
  # Inside a host's project the library comes alone: its demos and example are not even made.
  [ ! -e "$work/build/qkplayer/examples" ] || { echo "the host's build has qkplayer's examples"; exit 1; }
  ;;
*)
  echo "usage: $0 installed|subdirectory" >&2; exit 2 ;;
esac
