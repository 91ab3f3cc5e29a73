# Checks the shared library's dynamic symbol table: it defines the public
# functions of include/rasterjpeg.h and nothing else (Jpeg_EncodeStart and
# the segment functions, and the band encoder's where they are built), and
# it imports nothing that allocates, throws, opens files or starts threads.
#   cmake -DLIBRARY=<path> -DNM=<nm> -P check_exports.cmake
cmake_policy(SET CMP0057 NEW)  # IN_LIST in script mode
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${defined}")
set(exports "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  list(APPEND exports ${name})
endforeach()
set(required Jpeg_EncodeStart Jpeg_EncodeSegment Jpeg_JoinSegments Jpeg_JoinSegmentsPart
    Jpeg_JoinSegmentsRange)
set(allowed ${required} Jpeg_BandBegin Jpeg_BandWrite Jpeg_BandBound)
foreach(name IN LISTS required)
  if(NOT name IN_LIST exports)
    message(FATAL_ERROR "the library does not export ${name}; it defines: ${exports}")
  endif()
endforeach()
foreach(name IN LISTS exports)
  if(NOT name IN_LIST allowed)
    message(FATAL_ERROR "the library exports ${name}, which is no public function")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE undefined)
set(forbidden malloc calloc realloc free _Znwm _Znam _ZdlPv _ZdaPv __cxa_throw
    __cxa_allocate_exception pthread_create fopen open mmap)
foreach(name IN LISTS forbidden)
  if(undefined MATCHES "[ \n]${name}(@|\n)")
    message(FATAL_ERROR "the library imports ${name}:\n${undefined}")
  endif()
endforeach()
message(STATUS "exports: ${exports}; imports:\n${undefined}")
