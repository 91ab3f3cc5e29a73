# Compiler options shared by the library's targets.

set(RASTERJPEG_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wcast-qual -Wformat=2 -Wundef)
set(RASTERJPEG_LIBRARY_WARNINGS ${RASTERJPEG_WARNINGS} -Wconversion)
if(RASTERJPEG_WERROR)
  list(APPEND RASTERJPEG_WARNINGS -Werror)
  list(APPEND RASTERJPEG_LIBRARY_WARNINGS -Werror)
endif()

# Library code: no exceptions, no RTTI, hidden symbols. The shared
# library's exports: on Linux the functions the public header marks
# RASTERJPEG_API (default visibility); on Windows the ones
# cmake/rasterjpeg.def lists and no others, so the objects are compiled as
# for a static library, without dllexport (which would add every function
# the header declares to the DLL's export table, and would make a program
# that links the static library export them too).
function(rasterjpeg_library_options target)
  target_compile_options(${target} PRIVATE ${RASTERJPEG_LIBRARY_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  if(WIN32)
    target_compile_definitions(${target} PRIVATE RASTERJPEG_STATIC)
  else()
    target_compile_definitions(${target} PRIVATE RASTERJPEG_BUILDING_DLL)
  endif()
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# Link options of the shared library: no undefined symbols, and on Windows
# the C++ and GCC runtimes linked in so the DLL needs only system DLLs (the
# clang build without a C runtime links with lld-link directly).
function(rasterjpeg_shared_options target)
  if(WIN32 AND NOT RASTERJPEG_WINDOWS_CRT_FREE)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,-z,defs)
  endif()
endfunction()

# Tests and tools: ordinary C++ with the usual warnings.
function(rasterjpeg_program_options target)
  target_compile_options(${target} PRIVATE ${RASTERJPEG_WARNINGS})
endfunction()
