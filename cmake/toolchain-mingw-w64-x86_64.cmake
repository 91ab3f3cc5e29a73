# Cross build for 64-bit Windows with Debian's mingw-w64 (packages
# gcc-mingw-w64-x86-64, g++-mingw-w64-x86-64, binutils-mingw-w64-x86-64):
#
#   cmake --preset mingw && cmake --build --preset mingw
#
# gives build/mingw/rasterjpeg.dll, its import library librasterjpeg.dll.a
# and, with `cmake --install build/mingw --prefix <dir>`, the public header.
#
# The compilers are the "win32" thread model variants: their C++ and GCC
# runtimes sit on the Win32 API directly, so a static link needs no
# libwinpthread. The library starts no threads; the thread model only
# decides what the emulated thread_local of the status word is built on.
# Set RASTERJPEG_MINGW_THREADS=posix to use the other variant.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(RASTERJPEG_MINGW_TRIPLET x86_64-w64-mingw32)
set(RASTERJPEG_MINGW_THREADS win32 CACHE STRING "Thread model of the mingw-w64 compilers (win32 or posix)")

find_program(RASTERJPEG_MINGW_CC NAMES ${RASTERJPEG_MINGW_TRIPLET}-gcc-${RASTERJPEG_MINGW_THREADS}
             ${RASTERJPEG_MINGW_TRIPLET}-gcc REQUIRED)
find_program(RASTERJPEG_MINGW_CXX NAMES ${RASTERJPEG_MINGW_TRIPLET}-g++-${RASTERJPEG_MINGW_THREADS}
             ${RASTERJPEG_MINGW_TRIPLET}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${RASTERJPEG_MINGW_CC})
set(CMAKE_CXX_COMPILER ${RASTERJPEG_MINGW_CXX})
set(CMAKE_RC_COMPILER ${RASTERJPEG_MINGW_TRIPLET}-windres)

# GCC does not realign the stack of Win64 functions for 32-byte vector
# spills (GCC bug 54412): an aligned AVX move of a spilled ymm register can
# fault. This assembler option turns every aligned vector move into its
# unaligned form, which costs nothing on aligned data, so code built with
# -mavx2 stays safe in the DLL.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

set(CMAKE_FIND_ROOT_PATH /usr/${RASTERJPEG_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
