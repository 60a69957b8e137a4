# Toolchain for a 32-bit x86 (i386) build on an x86_64 Debian machine: Debian's i686 cross
# compiler (g++-i686-linux-gnu) and the i386 multiarch libraries (libavcodec-dev:i386 ...).
# The programs it makes run natively on an x86_64 kernel, so the tests run as usual.
#   cmake -S . -B build-i386 --toolchain cmake/i386-linux.cmake
# scripts/build32.sh installs the packages, configures, builds and runs the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# Libraries and CMake packages come from the i386 multiarch folders, never the host's.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config reads the i386 .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
