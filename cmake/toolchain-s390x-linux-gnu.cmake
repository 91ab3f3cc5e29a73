# Cross build for 64-bit IBM Z Linux (s390x), a big-endian target, with
# Debian's cross compiler (scripts/install-deps.sh installs
# g++-s390x-linux-gnu and qemu-user):
#
#   cmake --preset s390x && cmake --build --preset s390x
#
# Only the library is built: Debian has no s390x GoogleTest or libjpeg
# installed beside the host's, so the check (scripts/check.sh s390x) runs a
# program under qemu-user that prints the bytes of a random set of calls and
# compares them with the host build's. qemu takes the cross toolchain's libc
# and loader from /usr/s390x-linux-gnu.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

set(RASTERJPEG_S390X_TRIPLET s390x-linux-gnu)
find_program(RASTERJPEG_S390X_CC NAMES ${RASTERJPEG_S390X_TRIPLET}-gcc REQUIRED)
find_program(RASTERJPEG_S390X_CXX NAMES ${RASTERJPEG_S390X_TRIPLET}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${RASTERJPEG_S390X_CC})
set(CMAKE_CXX_COMPILER ${RASTERJPEG_S390X_CXX})

if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^s390x$")
  find_program(RASTERJPEG_QEMU_S390X NAMES qemu-s390x qemu-s390x-static REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RASTERJPEG_QEMU_S390X} -L /usr/${RASTERJPEG_S390X_TRIPLET})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${RASTERJPEG_S390X_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
