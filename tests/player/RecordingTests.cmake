# ---- Recordings and snapshots of the player ----
pkg_check_modules(REC_LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
set(rec_jpeg_oracle ${PROJECT_SOURCE_DIR}/tests/codecs/jpeg/JpegOracle.cpp)
qk_add_gtest(player_recording_tests
  SOURCES CreateDirectoriesTest.cpp FileSnapshotTest.cpp SnapshotTest.cpp ${rec_jpeg_oracle}
  LIBS PkgConfig::REC_LIBJPEG)
qk_add_gtest(player_recording_engine_tests SOURCES PlayerRecordingTest.cpp LABELS threads)

# All-intra media for the recordings, so that a recording that begins at any picture decodes
# cleanly: 25 fps with G.711 A-law sound, and 30 fps.
set(rec_fx ${QK_FIXTURE_DIR}/recording)
file(MAKE_DIRECTORY ${rec_fx})
set(rec_ff ${FFMPEG_TOOL} -nostdin -v error -y -threads 1)
qk_add_fixture(rec_fixtures OUTPUT ${rec_fx}/rec_intra.avi COMMAND ${rec_ff}
  -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i anoisesrc=seed=3:sample_rate=8000:amplitude=0.3
  -t 2 -pix_fmt yuv420p -c:v libx264 -g 1 -bf 0 -c:a pcm_alaw -ac 1 -f avi ${rec_fx}/rec_intra.avi)
qk_add_fixture(rec_fixtures OUTPUT ${rec_fx}/rec30.avi COMMAND ${rec_ff}
  -f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -pix_fmt yuv420p -c:v libx264 -g 1 -bf 0
  -f avi ${rec_fx}/rec30.avi)
# A key picture each second, and a single key picture, with the same sound: recordings that begin
# at the first picture hold every picture, which framemd5 checks picture by picture.
foreach(gop 25 1000)
  qk_add_fixture(rec_fixtures OUTPUT ${rec_fx}/rec_gop${gop}.avi COMMAND ${rec_ff}
    -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i anoisesrc=seed=3:sample_rate=8000:amplitude=0.3
    -t 5 -pix_fmt yuv420p -c:v libx264 -g ${gop} -keyint_min ${gop} -sc_threshold 0 -bf 0
    -c:a pcm_alaw -ac 1 -f avi ${rec_fx}/rec_gop${gop}.avi)
endforeach()
qk_add_gtest(player_recording_e2e_tests SOURCES RecordingEndToEndTest.cpp ${rec_jpeg_oracle}
  LIBS PkgConfig::REC_LIBJPEG LABELS threads DEPENDS rec_fixtures)
target_compile_definitions(player_recording_e2e_tests PRIVATE PLAYER_FIXTURE_DIR="${rec_fx}"
  CORE_FIXTURE_DIR="${rec_fx}")
