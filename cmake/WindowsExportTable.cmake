# The export directory of the clang-built rasterjpeg.dll, written from
# cmake/rasterjpeg.def at configure time instead of by lld-link.
#
# lld-link 14 starts every export address table at ordinal 0 and leaves that
# slot empty, so a DLL with one export shows two slots, the first a hole
# (tools that list exports by ordinal print an entry 0 with no address).
# A table in an .edata section of an input object replaces the linker's
# own: this one starts at ordinal 1 and holds exactly the names of the .def,
# in the sorted order the loader's binary search by name needs. The .def
# stays the single list of exports: llvm-dlltool makes the import library
# from it, and this file makes the table from it.
#
#   rasterjpeg_windows_export_table(<def file> <output .cpp>)
function(rasterjpeg_windows_export_table def_file out_file)
  file(STRINGS ${def_file} def_lines)
  set(library "")
  set(names "")
  set(in_exports OFF)
  foreach(line IN LISTS def_lines)
    string(REGEX REPLACE ";.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    elseif(line MATCHES "^LIBRARY[ \t]+([^ \t]+)")
      set(library ${CMAKE_MATCH_1})
      set(in_exports OFF)
    elseif(line STREQUAL "EXPORTS")
      set(in_exports ON)
    elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)$")
      list(APPEND names ${CMAKE_MATCH_1})
    else()
      # Ordinals, NONAME, DATA or aliases would need more than this table
      # writes: refuse them rather than ship a table that differs from the
      # import library.
      message(FATAL_ERROR "${def_file}: cannot make an export table from '${line}'")
    endif()
  endforeach()
  list(LENGTH names count)
  get_filename_component(def_name ${def_file} NAME)
  if(library STREQUAL "" OR count EQUAL 0)
    message(FATAL_ERROR "${def_file}: no LIBRARY line or no EXPORTS")
  endif()
  # Names sorted by their bytes (the loader compares them with strcmp);
  # the ordinal table then maps each name to its slot in the address table,
  # which keeps the .def's order.
  set(sorted ${names})
  list(SORT sorted COMPARE STRING CASE SENSITIVE)

  set(declarations "")
  set(keep "")
  set(addresses "")
  set(name_rvas "")
  set(ordinals "")
  set(strings "")
  foreach(name IN LISTS names)
    string(APPEND declarations "extern \"C\" void ${name}();\n")
    string(APPEND keep "    reinterpret_cast<const void *>(&${name}),\n")
    string(APPEND addresses "    \".rva ${name}\\n\"\n")
  endforeach()
  set(index 0)
  foreach(name IN LISTS sorted)
    list(FIND names ${name} slot)
    string(APPEND name_rvas "    \".rva RasterJpegExportName${index}\\n\"\n")
    string(APPEND ordinals "    \".short ${slot}\\n\"\n")
    string(APPEND strings "    \"RasterJpegExportName${index}:\\n\"\n    \"    .asciz \\\"${name}\\\"\\n\"\n")
    math(EXPR index "${index} + 1")
  endforeach()

  file(CONFIGURE OUTPUT ${out_file} @ONLY CONTENT [=[
// Export directory of @library@, made by cmake/WindowsExportTable.cmake from
// @def_name@ (edit that file, not this one). Ordinal base 1, @count@ export(s).
// NOLINTBEGIN
@declarations@
// The exports are address-taken functions: listed here, the compiler puts
// them into this object's guard table, and lld-link into the image's.
[[gnu::used]] static const void *const kRasterJpegExports[] = {
@keep@};

asm(".section .edata,\"dr\"\n"
    ".p2align 2\n"
    "    .long 0\n"                           // Characteristics
    "    .long 0\n"                           // TimeDateStamp: none, for reproducible builds
    "    .short 0, 0\n"                       // MajorVersion, MinorVersion
    "    .rva RasterJpegExportLibrary\n"      // Name
    "    .long 1\n"                           // Base: the first ordinal
    "    .long @count@\n"                     // NumberOfFunctions
    "    .long @count@\n"                     // NumberOfNames
    "    .rva RasterJpegExportAddresses\n"    // AddressOfFunctions
    "    .rva RasterJpegExportNames\n"        // AddressOfNames
    "    .rva RasterJpegExportOrdinals\n"     // AddressOfNameOrdinals
    "RasterJpegExportAddresses:\n"
@addresses@    "RasterJpegExportNames:\n"
@name_rvas@    "RasterJpegExportOrdinals:\n"
@ordinals@    "RasterJpegExportLibrary:\n"
    "    .asciz \"@library@\"\n"
@strings@    ".text\n");
// NOLINTEND
]=])
endfunction()
