# ---- The player interface through its exports ----
# Media made with the ffmpeg tool: a camera-like AVI (H.264 without B-frames, G.711 A-law sound),
# an AVI with B-frames and 16-bit PCM sound, the camera's raw H.264; beside each AVI the framemd5
# of its pictures and FFmpeg's decoding of its sound (.s16), made by one command in order.
set(player_fx ${QK_FIXTURE_DIR}/player)
file(MAKE_DIRECTORY ${player_fx})
set(player_ff "${FFMPEG_TOOL} -nostdin -v error -y -threads 1")
set(player_src "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i anoisesrc=seed=7:sample_rate=8000:amplitude=0.3 -t 2 -pix_fmt yuv420p -c:v libx264 -g 12")
function(player_avi name codec_args)
  set(out ${player_fx}/${name})
  qk_add_fixture(player_fixtures OUTPUT ${out}.s16 COMMAND sh -c
    "${player_ff} ${player_src} ${codec_args} -ac 1 -f avi ${out} && ${player_ff} -i ${out} -map 0:v -fps_mode passthrough -f framemd5 ${out}.framemd5 && ${player_ff} -i ${out} -map 0:a -f s16le -ac 1 -ar 8000 ${out}.s16")
endfunction()
player_avi(camera.avi "-bf 0 -c:a pcm_alaw")
player_avi(bframes.avi "-bf 2 -c:a pcm_s16le")
qk_add_fixture(player_fixtures OUTPUT ${player_fx}/camera.h264 COMMAND sh -c
  "${player_ff} -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 -g 12 -bf 0 -f h264 ${player_fx}/camera.h264")
# The camera's pictures in MP4 and MPEG-TS, for seeks past the end in every container.
foreach(container mp4 mpegts)
  qk_add_fixture(player_fixtures OUTPUT ${player_fx}/camera.${container} COMMAND sh -c
    "${player_ff} -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 -g 12 -bf 0 -f ${container} ${player_fx}/camera.${container}")
endforeach()
# Slice images: a Motion JPEG AVI that begins with sound (G.711 first), 5 pictures a second
# whose flat luma rises with each whole second, beside FFmpeg's decoding of its pictures (raw,
# one 64x48 picture after another).
qk_add_fixture(player_fixtures OUTPUT ${player_fx}/slices.yuv COMMAND sh -c
  "${player_ff} -f lavfi -i color=c=black:s=64x48:r=5:d=25,format=yuv420p,geq=lum='16+8*floor(T)':cb=128:cr=128 -f lavfi -i anoisesrc=seed=7:sample_rate=8000:amplitude=0.3:d=25 -map 1:a -map 0:v -pix_fmt yuvj420p -c:v mjpeg -q:v 2 -c:a pcm_alaw -ac 1 -f avi ${player_fx}/slices.avi && ${player_ff} -i ${player_fx}/slices.avi -map 0:v -f rawvideo ${player_fx}/slices.yuv")

# Pictures in other layouts than 4:2:0: Motion JPEG 4:2:2 and grey (libjpeg-turbo's cjpeg) in AVI,
# H.264 4:4:4 in MP4.
qk_add_fixture(player_fixtures OUTPUT ${player_fx}/mjpeg_422.avi COMMAND sh -c
  "${player_ff} -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -pix_fmt yuvj422p -c:v mjpeg -f avi ${player_fx}/mjpeg_422.avi")
qk_add_fixture(player_fixtures OUTPUT ${player_fx}/h264_444.mp4 COMMAND sh -c
  "${player_ff} -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -pix_fmt yuv444p -c:v libx264 -g 12 -bf 2 -f mp4 ${player_fx}/h264_444.mp4")
find_program(CJPEG_TOOL cjpeg REQUIRED)
qk_add_fixture(player_fixtures OUTPUT ${player_fx}/mjpeg_grey.avi COMMAND sh -c
  "${player_ff} -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 25 -c:v pgm -f image2 ${player_fx}/grey_%d.pgm && seq 1 25 | xargs -I@ ${CJPEG_TOOL} -grayscale ${player_fx}/grey_@.pgm > ${player_fx}/grey.mjpeg && ${player_ff} -f mjpeg -framerate 25 -i ${player_fx}/grey.mjpeg -c copy -f avi ${player_fx}/mjpeg_grey.avi")

function(player_interface_test name)
  qk_add_gtest(${name} ${ARGN} DEPENDS player_fixtures)
  target_compile_definitions(${name} PRIVATE PLAYER_FIXTURE_DIR="${player_fx}" CORE_FIXTURE_DIR="${player_fx}")
endfunction()
player_interface_test(player_interface_tests SOURCES PlayerInterfaceTest.cpp LABELS threads)
# Calls from inside the callbacks, the end of a file, random sequences from two threads.
player_interface_test(player_reentry_tests SOURCES PlayerReentryTest.cpp LABELS threads)
# Slice images of a file: with recording displays, and in X windows.
player_interface_test(player_slice_tests SOURCES SliceImageTest.cpp SliceImageX11Test.cpp LABELS threads)
# Against the X server at DISPLAY (Xvfb under scripts/test.sh).
pkg_check_modules(E2E_LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
player_interface_test(player_end_to_end_tests
  SOURCES PlayerEndToEndTest.cpp ${PROJECT_SOURCE_DIR}/tests/codecs/jpeg/JpegOracle.cpp
    ${PROJECT_SOURCE_DIR}/tests/codec/RecordingTestUtil.cpp
  LIBS PkgConfig::E2E_LIBJPEG LABELS threads)
