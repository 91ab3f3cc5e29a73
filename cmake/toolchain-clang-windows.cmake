# Cross build of rasterjpeg.dll for 64-bit Windows, x64 or ARM64, with clang
# and lld-link and no C runtime at all:
#
#   cmake --preset windows-x64   && cmake --build --preset windows-x64
#   cmake --preset windows-arm64 && cmake --build --preset windows-arm64
#
# gives build/<preset>/rasterjpeg.dll (one export, no imports), its import
# library rasterjpeg.lib (made from rasterjpeg.def by llvm-dlltool), the
# debug symbols rasterjpeg.pdb and the module-definition file.
#
# RASTERJPEG_WINDOWS_ARCH picks the machine: x86_64 (the default) or aarch64.
# The library needs nothing from a C runtime but memcpy and memset; the DLL
# brings those, its entry point, its TLS directory and its load-config
# record itself (platform/windows/dll_entry.cpp). Control Flow Guard is on
# (RASTERJPEG_WINDOWS_CFGUARD=OFF builds without it, to measure its cost).
#
# Headers: the library uses only header-only parts of the C++ library
# (<array>, <bit>, <cstddef>, <cstdint>, <cstring>) and clang's own
# intrinsic headers. They come from Debian's mingw-w64 packages (the C
# headers and GCC's libstdc++ headers for mingw-w64), which are the same for
# both machines in what the library includes; nothing of them is linked.
# (clang's --target=*-windows-gnu is used for that reason: its ABI is the
# Windows one, its headers are the mingw-w64 ones.)

set(CMAKE_SYSTEM_NAME Windows)
set(RASTERJPEG_WINDOWS_ARCH x86_64 CACHE STRING "Machine of the clang-built DLL: x86_64 or aarch64")
set_property(CACHE RASTERJPEG_WINDOWS_ARCH PROPERTY STRINGS x86_64 aarch64)
option(RASTERJPEG_WINDOWS_CFGUARD "Build the clang DLL with Control Flow Guard" ON)
if(RASTERJPEG_WINDOWS_ARCH STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR ARM64)
  set(RASTERJPEG_WINDOWS_MACHINE arm64)  # lld-link /machine
  set(RASTERJPEG_DLLTOOL_MACHINE arm64)  # llvm-dlltool -m
elseif(RASTERJPEG_WINDOWS_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(RASTERJPEG_WINDOWS_MACHINE x64)
  set(RASTERJPEG_DLLTOOL_MACHINE i386:x86-64)
else()
  message(FATAL_ERROR "RASTERJPEG_WINDOWS_ARCH must be x86_64 or aarch64, not '${RASTERJPEG_WINDOWS_ARCH}'")
endif()
set(RASTERJPEG_WINDOWS_CRT_FREE ON)
set(RASTERJPEG_WINDOWS_TRIPLE ${RASTERJPEG_WINDOWS_ARCH}-w64-windows-gnu)

find_program(RASTERJPEG_CLANG NAMES clang clang-14 REQUIRED)
find_program(RASTERJPEG_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(RASTERJPEG_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(RASTERJPEG_LLVM_RC NAMES llvm-rc llvm-rc-14 REQUIRED)
find_program(RASTERJPEG_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
find_program(RASTERJPEG_LLVM_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
set(CMAKE_C_COMPILER ${RASTERJPEG_CLANG})
set(CMAKE_CXX_COMPILER ${RASTERJPEG_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${RASTERJPEG_WINDOWS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${RASTERJPEG_WINDOWS_TRIPLE})
set(CMAKE_LINKER ${RASTERJPEG_LLD_LINK})
set(CMAKE_AR ${RASTERJPEG_LLVM_AR})
# The library's own checks link no program (the DLL has no C runtime), so
# CMake's compiler checks build static libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(RASTERJPEG_MINGW_ROOT /usr/x86_64-w64-mingw32 CACHE PATH "mingw-w64 headers (include/)")
file(GLOB rasterjpeg_cxx_headers LIST_DIRECTORIES true /usr/lib/gcc/x86_64-w64-mingw32/*-win32/include/c++)
list(SORT rasterjpeg_cxx_headers)
list(POP_BACK rasterjpeg_cxx_headers rasterjpeg_cxx_default)
set(RASTERJPEG_WINDOWS_CXX_HEADERS "${rasterjpeg_cxx_default}" CACHE PATH
    "libstdc++ headers for mingw-w64 (the directory holding <array>)")
if(NOT EXISTS "${RASTERJPEG_WINDOWS_CXX_HEADERS}/array" OR NOT EXISTS "${RASTERJPEG_MINGW_ROOT}/include/winver.h")
  message(FATAL_ERROR "the clang Windows build needs the mingw-w64 C and C++ headers "
                      "(install g++-mingw-w64-x86-64-win32)")
endif()

# -g -gcodeview: CodeView debug records, which lld-link gathers into the PDB.
# They change no instruction.
# The build directory and the source directory are left out of the debug
# records (the compilation directory is ".", source paths start at the
# tree's root), so that the PDB, and with it the PDB's GUID in the DLL, is
# the same from any checkout.
set(rasterjpeg_source_root ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(rasterjpeg_source_root ${rasterjpeg_source_root} ABSOLUTE)
set(rasterjpeg_flags "-g -gcodeview -ffile-compilation-dir=. -ffile-prefix-map=${rasterjpeg_source_root}/=")
string(APPEND rasterjpeg_flags " -isystem ${RASTERJPEG_MINGW_ROOT}/include")
# Control Flow Guard (CMakeLists.txt applies these per target): checks for
# the DLL's code, the tables alone for the static library's.
set(RASTERJPEG_WINDOWS_GUARD_CHECKS "")
set(RASTERJPEG_WINDOWS_GUARD_TABLES "")
if(RASTERJPEG_WINDOWS_CFGUARD)
  set(RASTERJPEG_WINDOWS_GUARD_CHECKS "SHELL:-Xclang -cfguard")
  set(RASTERJPEG_WINDOWS_GUARD_TABLES "SHELL:-Xclang -cfguard-no-checks")
endif()
# Programs (an SDK consumer configured with this file, for example): x64
# ones link through lld against mingw-w64's C runtime and GCC's support
# library, which clang does not find by itself in Debian's "12-win32"
# directory. (There is no ARM64 C runtime here: ARM64 programs can only be
# linked by hand, with lld-link and no runtime.)
get_filename_component(rasterjpeg_gcc_lib_dir "${rasterjpeg_cxx_default}/../.." ABSOLUTE)
if(RASTERJPEG_WINDOWS_ARCH STREQUAL "x86_64")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${rasterjpeg_gcc_lib_dir}")
endif()
set(CMAKE_C_FLAGS_INIT "${rasterjpeg_flags}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${RASTERJPEG_WINDOWS_CXX_HEADERS} -isystem ${RASTERJPEG_WINDOWS_CXX_HEADERS}/x86_64-w64-mingw32 ${rasterjpeg_flags}")

set(CMAKE_FIND_ROOT_PATH ${RASTERJPEG_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
