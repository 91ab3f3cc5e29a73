// What the source file says about the picture, carried into the JPEG that
// the library wrote: the density in the JFIF APP0 and the ICC colour
// profile in APP2 segments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image.h"

namespace rjtool {

// The longest piece of a profile that one APP2 segment carries: 65,535
// bytes of segment less its length word, the "ICC_PROFILE" name with its
// terminating zero, and the sequence number and count.
inline constexpr std::size_t kIccChunkBytes = 65519;
// The count byte limits a profile to 255 segments.
inline constexpr std::size_t kMaxIccBytes = kIccChunkBytes * 255;
// EXIF goes in one APP1 segment: 65,535 bytes less the length word and the
// "Exif\0\0" name.
inline constexpr std::size_t kMaxExifBytes = 65535 - 2 - 6;

// What is wrong with EXIF data (the APP1 body: a TIFF header and its first
// directory) for a reader: a header that is not TIFF's, or a first
// directory outside the data. Empty when sound.
std::string ExifStructureProblem(std::span<const std::uint8_t> exif);

// The library's JPEG with density written into its APP0 (when given), the
// EXIF data (when not empty) as an APP1 "Exif" segment right after APP0,
// and the profile (when not empty) as APP2 "ICC_PROFILE" segments after
// that, numbered from 1 with the count in each. Everything else stays as
// the library wrote it. Throws InputError for a profile longer than
// kMaxIccBytes or EXIF longer than kMaxExifBytes, std::invalid_argument for
// a stream that does not begin with the library's SOI and JFIF APP0.
std::vector<std::uint8_t> ApplyJpegMetadata(std::span<const std::uint8_t> jpeg,
                                            const std::optional<Density> &density,
                                            std::span<const std::uint8_t> icc,
                                            std::span<const std::uint8_t> exif = {});

}  // namespace rjtool
