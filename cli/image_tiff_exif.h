// A TIFF page's EXIF, as the body of a JPEG APP1 "Exif" segment: the
// page's EXIF and GPS directories read through libtiff and written again
// with libexif into a TIFF structure of their own (a JPEG cannot point into
// the TIFF file's offsets).
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "memory_budget.h"

namespace rjtool {

struct TiffExif {
    // The TIFF structure (byte order mark first), empty when the page has
    // no EXIF or it was left out.
    std::vector<std::uint8_t> bytes;
    // Why it was left out: damaged, or too large for one APP1 segment.
    std::string dropped;
    bool tooLarge = false;
    // The page's directory was left for the EXIF one: the caller reads the
    // page's again (at pageOffset) before using its tags.
    bool moved = false;
    std::uint64_t pageOffset = 0;
};

// The current page's EXIF. oriented: the pixels are turned as the page's
// Orientation says, so the EXIF says 1 (top left); otherwise it keeps the
// page's value. libtiffError is where the reader's error handler puts
// libtiff's messages; it is cleared here after each step. The directories
// are checked against the file's bytes (input) before libtiff reads them,
// so that what libtiff allocates for them is bounded by one APP1 segment's
// worth, reserved in budget meanwhile. Never throws for damaged EXIF.
TiffExif ReadTiffExif(TIFF *tif, const InputSource &input, bool oriented, MemoryBudget &budget,
                      std::string &libtiffError);

}  // namespace rjtool
