# Cross build for 64-bit ARM Linux with Debian's cross compiler and the
# arm64 multiarch libraries (scripts/install-deps.sh installs both:
# g++-aarch64-linux-gnu, and libgtest-dev, libjpeg62-turbo-dev, libpng-dev,
# libtiff-dev and libexif-dev for arm64 after `dpkg --add-architecture arm64`):
#
#   cmake --preset aarch64 && cmake --build --preset aarch64 && ctest --preset aarch64
#
# The tests run under qemu-user through CMAKE_CROSSCOMPILING_EMULATOR. qemu
# takes its guest libraries from the root (-L /): the multiarch loader and
# libc in /lib/aarch64-linux-gnu are the ones the programs link against.
# With -L /usr/aarch64-linux-gnu it would load the cross toolchain's libc,
# whose version differs from the multiarch one, and threaded programs hang
# in pthread_create.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(RASTERJPEG_AARCH64_TRIPLET aarch64-linux-gnu)
find_program(RASTERJPEG_AARCH64_CC NAMES ${RASTERJPEG_AARCH64_TRIPLET}-gcc REQUIRED)
find_program(RASTERJPEG_AARCH64_CXX NAMES ${RASTERJPEG_AARCH64_TRIPLET}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${RASTERJPEG_AARCH64_CC})
set(CMAKE_CXX_COMPILER ${RASTERJPEG_AARCH64_CXX})

# On an AArch64 host the programs run as they are.
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  find_program(RASTERJPEG_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RASTERJPEG_QEMU_AARCH64} -L /)
endif()

# Libraries and headers only from the arm64 multiarch directories (found
# through CMAKE_LIBRARY_ARCHITECTURE); programs such as pkg-config, Python
# and the shell from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
