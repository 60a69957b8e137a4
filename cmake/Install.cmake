# The library as hosts use it: the public headers under qkplayer/, the target qkplayer::qkplayer
# (in a host's own build tree as well as installed) and, installed, the CMake package and the
# pkg-config file. Included by the top-level CMakeLists.txt once the qkplayer target exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QK_PUBLIC_HEADERS qk_common.h qk_codec.h qk_display.h qk_player.h)

# The build tree holds the public headers in their installed layout, so that a host building the
# library inside its own project includes them as an installed host does: <qkplayer/qk_codec.h>.
# (The headers include each other by bare name, which finds the neighbour in the same folder.)
set(QK_HOST_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
set(QK_HOST_HEADERS ${QK_HOST_INCLUDE_DIR}/qkplayer/qk_version.h)
foreach(header ${QK_PUBLIC_HEADERS})
  configure_file(${PROJECT_SOURCE_DIR}/include/${header} ${QK_HOST_INCLUDE_DIR}/qkplayer/${header} COPYONLY)
  list(APPEND QK_HOST_HEADERS ${QK_HOST_INCLUDE_DIR}/qkplayer/${header})
endforeach()

target_include_directories(qkplayer INTERFACE
  $<BUILD_INTERFACE:${QK_HOST_INCLUDE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
add_library(qkplayer::qkplayer ALIAS qkplayer)

install(TARGETS qkplayer EXPORT qkplayerTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${QK_HOST_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qkplayer)

# CMake package: find_package(qkplayer) gives the imported target qkplayer::qkplayer.
set(QK_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qkplayer)
install(EXPORT qkplayerTargets NAMESPACE qkplayer:: DESTINATION ${QK_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qkplayerConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qkplayerConfig.cmake INSTALL_DESTINATION ${QK_PACKAGE_DIR})
# The SONAME carries the major version, so a package of the same major version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qkplayerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qkplayerConfig.cmake ${PROJECT_BINARY_DIR}/qkplayerConfigVersion.cmake
  DESTINATION ${QK_PACKAGE_DIR})

# pkg-config file. Its paths are relative to its own folder, so that it stays right wherever the
# tree is installed (`cmake --install --prefix ...` chooses the prefix only at install time).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QK_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(QK_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH QK_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" QK_PC_TO_PREFIX ${QK_PC_TO_PREFIX})
  set(QK_PC_LIBDIR "\${pcfiledir}/${QK_PC_TO_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
  set(QK_PC_INCLUDEDIR "\${pcfiledir}/${QK_PC_TO_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qkplayer.pc.in ${PROJECT_BINARY_DIR}/qkplayer.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qkplayer.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
