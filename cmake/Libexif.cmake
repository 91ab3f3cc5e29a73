# libexif, which writes a TIFF page's EXIF for the command's JPEG APP1
# segment, as the imported target rasterjpeg_libexif. Found by path, so
# that a cross build looks in its own multiarch folders.
if(NOT TARGET rasterjpeg_libexif)
  find_path(LIBEXIF_INCLUDE_DIR libexif/exif-data.h)
  find_library(LIBEXIF_LIBRARY NAMES exif)
  if(NOT LIBEXIF_INCLUDE_DIR OR NOT LIBEXIF_LIBRARY)
    message(FATAL_ERROR "rasterjpeg's command needs libexif (Debian: libexif-dev; for the "
      "AArch64 build libexif-dev:arm64): scripts/install-deps.sh installs it, or configure "
      "with -DRASTERJPEG_BUILD_TOOLS=OFF for the library alone")
  endif()
  add_library(rasterjpeg_libexif UNKNOWN IMPORTED GLOBAL)
  set_target_properties(rasterjpeg_libexif PROPERTIES
    IMPORTED_LOCATION "${LIBEXIF_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LIBEXIF_INCLUDE_DIR}")
endif()
