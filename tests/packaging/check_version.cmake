# One version everywhere: the project() version in CMakeLists.txt is the one
# source, and everything that states a version must state it. Checks the
# public header's RASTERJPEG_VERSION_* macros, the change log's newest
# release, the manual page's title line, the README's and docs' names of
# release files, and, from the build, `rasterjpeg --version`, rasterjpeg.pc
# and the CMake package's version file; the DLL's version resource is
# configured from the same variables (and read back under Wine by the
# Windows tests). Run with cmake -P: SOURCE_DIR, BUILD_DIR, and COMMAND (the
# built command, optional; EMULATOR runs it on a cross build).
file(STRINGS ${SOURCE_DIR}/CMakeLists.txt project REGEX "^project\\(rasterjpeg VERSION ")
string(REGEX REPLACE "^project\\(rasterjpeg VERSION ([0-9]+)\\.([0-9]+)\\.([0-9]+) .*" "\\1;\\2;\\3"
       parts "${project}")
list(LENGTH parts count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "no X.Y.Z version in CMakeLists.txt's project(): ${project}")
endif()
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
set(version "${major}.${minor}.${patch}")
set(wrong "")
macro(expect what found)
  if(NOT "${found}" STREQUAL "${version}")
    list(APPEND wrong "${what} says '${found}'")
  endif()
endmacro()

# The header.
file(READ ${SOURCE_DIR}/include/rasterjpeg.h header)
set(header_version "")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "#define RASTERJPEG_VERSION_${part} ([0-9]+)" ignored "${header}")
  list(APPEND header_version "${CMAKE_MATCH_1}")
endforeach()
list(JOIN header_version "." header_version)
expect("include/rasterjpeg.h" "${header_version}")

# The change log: the newest entry that names a version is this one, with
# its date; work after it goes under a heading "## Unreleased".
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md headings REGEX "^## ")
set(newest "")
foreach(heading ${headings})
  if(heading MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+)")
    set(newest "${heading}")
    break()
  elseif(NOT heading STREQUAL "## Unreleased")
    list(APPEND wrong "CHANGELOG.md has the heading '${heading}' above the newest release")
  endif()
endforeach()
if(NOT newest MATCHES "^## ${version} \\([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\)$")
  list(APPEND wrong "CHANGELOG.md's newest release is '${newest}', not '## ${version} (date)'")
endif()

# The manual page: .TH RASTERJPEG 1 "date" "rasterjpeg X.Y.Z" ...
file(STRINGS ${SOURCE_DIR}/cli/rasterjpeg.1 title REGEX "^\\.TH ")
string(REGEX MATCH "\"rasterjpeg ([0-9.]+)\"" ignored "${title}")
expect("cli/rasterjpeg.1" "${CMAKE_MATCH_1}")

# Release files named in the README and docs (rasterjpeg-X.Y.Z-windows.zip).
file(GLOB documents ${SOURCE_DIR}/README.md ${SOURCE_DIR}/docs/*.md)
foreach(document ${documents})
  file(READ ${document} text)
  string(REGEX MATCHALL "rasterjpeg-[0-9]+\\.[0-9]+\\.[0-9]+" names "${text}")
  foreach(name ${names})
    string(REPLACE "rasterjpeg-" "" named "${name}")
    file(RELATIVE_PATH where ${SOURCE_DIR} ${document})
    expect("${where} (${name})" "${named}")
  endforeach()
endforeach()

# What the build made.
if(COMMAND)
  execute_process(COMMAND ${EMULATOR} ${COMMAND} --version OUTPUT_VARIABLE said
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^rasterjpeg " "" said "${said}")
  expect("rasterjpeg --version" "${said}")
endif()
file(STRINGS ${BUILD_DIR}/rasterjpeg.pc pc REGEX "^Version: ")
string(REGEX REPLACE "^Version: " "" pc "${pc}")
expect("rasterjpeg.pc" "${pc}")
set(PACKAGE_FIND_VERSION "${version}")
include(${BUILD_DIR}/rasterjpegConfigVersion.cmake)
expect("rasterjpegConfigVersion.cmake" "${PACKAGE_VERSION}")
if(EXISTS ${BUILD_DIR}/rasterjpeg.rc)
  file(STRINGS ${BUILD_DIR}/rasterjpeg.rc rc REGEX "^FILEVERSION ")
  string(REGEX REPLACE "^FILEVERSION +([0-9]+),([0-9]+),([0-9]+),0$" "\\1.\\2.\\3" rc "${rc}")
  expect("rasterjpeg.rc" "${rc}")
endif()

if(wrong)
  list(JOIN wrong "\n  " wrong)
  message(FATAL_ERROR "the project's version is ${version}, but\n  ${wrong}")
endif()
message(STATUS "every place states version ${version}")
