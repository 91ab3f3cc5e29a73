# The CMake package files of the Windows SDK zip, written by
# scripts/package-windows.sh:
#   cmake -DVERSION=<x.y.z> -DSOURCE_DIR=<tree> -DOUT_DIR=<dir> -P cmake/WindowsSdkPackage.cmake
# rasterjpegConfig.cmake (imported targets, see the template) and
# rasterjpegConfigVersion.cmake (any version of the same major version
# matches; the machine is checked by the config file itself).
include(CMakePackageConfigHelpers)
foreach(var IN ITEMS VERSION SOURCE_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "WindowsSdkPackage.cmake needs -D${var}=...")
  endif()
endforeach()
configure_file(${SOURCE_DIR}/cmake/rasterjpegWindowsConfig.cmake.in ${OUT_DIR}/rasterjpegConfig.cmake @ONLY)
write_basic_package_version_file(${OUT_DIR}/rasterjpegConfigVersion.cmake
  VERSION ${VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
