# Installation: the header, both libraries, a CMake package
# (find_package(rasterjpeg) gives rasterjpeg::rasterjpeg and
# rasterjpeg::rasterjpeg_static), rasterjpeg.pc for pkg-config, the licence
# and change log, and the manual page with the command. Both
# package files find the tree relative to themselves, so an installed tree
# can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(RASTERJPEG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rasterjpeg)
install(TARGETS rasterjpeg rasterjpeg_static EXPORT rasterjpegTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/rasterjpeg.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT rasterjpegTargets NAMESPACE rasterjpeg:: DESTINATION ${RASTERJPEG_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/rasterjpegConfig.cmake.in
  ${PROJECT_BINARY_DIR}/rasterjpegConfig.cmake INSTALL_DESTINATION ${RASTERJPEG_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/rasterjpegConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/rasterjpegConfig.cmake
              ${PROJECT_BINARY_DIR}/rasterjpegConfigVersion.cmake
        DESTINATION ${RASTERJPEG_CMAKE_DIR})
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(RASTERJPEG_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(RASTERJPEG_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH pc_up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(RASTERJPEG_PC_PREFIX "\${pcfiledir}/${pc_up}")
  set(RASTERJPEG_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(RASTERJPEG_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(RASTERJPEG_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/rasterjpeg.pc.in ${PROJECT_BINARY_DIR}/rasterjpeg.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/rasterjpeg.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence travels with every installed copy, and the command with its
# manual page.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(RASTERJPEG_BUILD_TOOLS)
  install(FILES ${PROJECT_SOURCE_DIR}/cli/rasterjpeg.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
