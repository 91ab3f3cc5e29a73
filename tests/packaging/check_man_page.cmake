# Every long option that `rasterjpeg --help` lists must be named in the
# manual page, so that the page cannot fall behind the command. Run with
# cmake -P, COMMAND the built command (EMULATOR, a list, runs it on a cross
# build) and MAN_PAGE the page's source.
execute_process(COMMAND ${EMULATOR} ${COMMAND} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${COMMAND} --help failed (${rc})")
endif()
file(READ ${MAN_PAGE} page)
string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
list(REMOVE_DUPLICATES options)
list(LENGTH options count)
if(count LESS 5)
  message(FATAL_ERROR "found only ${count} options in the help text: ${options}")
endif()
set(missing "")
foreach(option ${options})
  # roff writes each hyphen of an option as \-.
  string(REPLACE "-" "\\\\-" escaped "${option}")
  if(NOT page MATCHES "${escaped}")
    list(APPEND missing ${option})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the manual page names no ${missing}")
endif()
message(STATUS "the manual page names all ${count} options: ${options}")
