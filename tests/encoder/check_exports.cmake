# Checks the shared library's dynamic symbol table: it defines the entry
# point and the band encoder's functions and nothing else, and it imports nothing that allocates, throws,
# opens files or starts threads.
#   cmake -DLIBRARY=<path> -DNM=<nm> -P check_exports.cmake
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
set(allowed Jpeg_EncodeStart Jpeg_BandBegin Jpeg_BandWrite Jpeg_BandBound)
list(SORT exports)
list(SORT allowed)
if(NOT exports STREQUAL allowed)
  message(FATAL_ERROR "expected exactly ${allowed}, the library defines: ${exports}")
endif()

execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE undefined)
set(forbidden malloc calloc realloc free _Znwm _Znam _ZdlPv _ZdaPv __cxa_throw
    __cxa_allocate_exception pthread_create fopen open mmap)
foreach(name IN LISTS forbidden)
  if(undefined MATCHES "[ \n]${name}(@|\n)")
    message(FATAL_ERROR "the library imports ${name}:\n${undefined}")
  endif()
endforeach()
message(STATUS "exports: ${exports}; imports:\n${undefined}")
