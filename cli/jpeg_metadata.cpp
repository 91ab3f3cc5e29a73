// Density, EXIF data and ICC profile written into the library's JPEG.

#include "jpeg_metadata.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace rjtool {
namespace {

// SOI, then APP0: marker, length 16, "JFIF\0", version, units, X and Y
// density, thumbnail size.
constexpr std::size_t kApp0End = 20;
// Offsets count from the start of the stream: SOI fills bytes 0 and 1, the APP0 marker 2 and 3,
// its length 4 and 5, the name with its zero 6 to 10 and the version 11 and 12, which puts the
// units at 13.
constexpr std::size_t kUnitsAt = 13;
constexpr std::size_t kXDensityAt = 14;
constexpr std::size_t kYDensityAt = 16;
// Spelled out character by character so that sizeof gives exactly 12, the name with its one
// terminating zero; the segment sizes below count on that.
constexpr std::uint8_t kIccName[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

// The size is tested first, so that neither this comparison nor the later copy of kApp0End bytes
// reads past the end. A length word of 16 means an APP0 without thumbnail, ending at 2 + 2 + 16 =
// 20.
bool StartsWithJfifApp0(std::span<const std::uint8_t> jpeg) {
    static constexpr std::uint8_t kStart[11] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16,
                                                'J',  'F',  'I',  'F',  0};
    return jpeg.size() >= kApp0End && std::memcmp(jpeg.data(), kStart, sizeof kStart) == 0;
}

void PutWord(std::uint8_t *at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::string ExifStructureProblem(std::span<const std::uint8_t> exif) {
    if (exif.size() < 8) return "it is too short for a TIFF header";
    const bool little = exif[0] == 'I' && exif[1] == 'I' && exif[2] == 42 && exif[3] == 0;
    const bool big = exif[0] == 'M' && exif[1] == 'M' && exif[2] == 0 && exif[3] == 42;
    if (!little && !big) return "it does not begin with a TIFF header";
    auto number = [&](std::size_t at, unsigned bytes) {
        std::uint32_t v = 0;
        // In little-endian data the first byte gets shift 0, in big-endian data the last one: 08
        // 00 00 00 after "II" and 00 00 00 08 after "MM" both give 8.
        for (unsigned i = 0; i < bytes; ++i)
            v |= std::uint32_t{exif[at + i]} << (little ? 8 * i : 8 * (bytes - 1 - i));
        return v;
    };
    // Held in 64 bits so that the sums below cannot wrap, even for an offset near the top of 32
    // bits.
    const std::uint64_t first = number(4, 4);
    if (first < 8 || first + 2 > exif.size()) return "its first directory lies outside it";
    const std::uint64_t entries = number(static_cast<std::size_t>(first), 2);
    // A directory is a two-byte count and 12 bytes an entry: one entry at offset 8 needs 8 + 2 +
    // 12 = 22 bytes.
    if (entries == 0 || first + 2 + 12 * entries > exif.size()) {
        return "its first directory has " + std::to_string(entries) +
               " entries, which do not fit in it";
    }
    return {};
}

std::vector<std::uint8_t> ApplyJpegMetadata(std::span<const std::uint8_t> jpeg,
                                            const std::optional<Density> &density,
                                            std::span<const std::uint8_t> icc,
                                            std::span<const std::uint8_t> exif) {
    if (!StartsWithJfifApp0(jpeg)) {
        throw std::invalid_argument("the JPEG does not begin with SOI and a JFIF APP0 segment");
    }
    if (icc.size() > kMaxIccBytes) {
        throw InputError("the ICC profile of " + std::to_string(icc.size()) +
                         " bytes is longer than the " + std::to_string(kMaxIccBytes) +
                         " bytes that JPEG's 255 APP2 segments can carry");
    }
    if (exif.size() > kMaxExifBytes) {
        throw InputError("the EXIF data of " + std::to_string(exif.size()) +
                         " bytes is longer than the " + std::to_string(kMaxExifBytes) +
                         " bytes one APP1 segment can carry");
    }
    static constexpr std::uint8_t kExifName[6] = {'E', 'x', 'i', 'f', 0, 0};
    const std::size_t exifSegment = exif.empty() ? 0 : 2 + 2 + sizeof kExifName + exif.size();
    // Rounds up: an empty profile gives 0 chunks, 65519 bytes give 1 and 65520 give 2. The size
    // check above keeps this at 255 or less, so it fits the count byte.
    const std::size_t chunks = (icc.size() + kIccChunkBytes - 1) / kIccChunkBytes;
    // Marker, length word, name, then sequence number and count: 18 bytes.
    const std::size_t overhead = 2 + 2 + sizeof kIccName + 2;
    // Sized once and filled by copies: the segments go between APP0 and
    // the rest of the stream.
    std::vector<std::uint8_t> out(jpeg.size() + exifSegment + icc.size() + chunks * overhead);
    std::memcpy(out.data(), jpeg.data(), kApp0End);
    if (density) {
        out[kUnitsAt] = density->units;
        PutWord(&out[kXDensityAt], density->x);
        PutWord(&out[kYDensityAt], density->y);
    }
    std::size_t at = kApp0End;
    if (!exif.empty()) {
        out[at] = 0xFF;
        out[at + 1] = 0xE1;
        // A segment's length word counts itself but not the two marker bytes.
        PutWord(&out[at + 2], static_cast<std::uint32_t>(exifSegment - 2));
        std::memcpy(&out[at + 4], kExifName, sizeof kExifName);
        std::memcpy(&out[at + 4 + sizeof kExifName], exif.data(), exif.size());
        at += exifSegment;
    }
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t begin = i * kIccChunkBytes;
        const std::size_t length = std::min(kIccChunkBytes, icc.size() - begin);
        out[at] = 0xFF;
        out[at + 1] = 0xE2;
        // A full chunk gives 18 - 2 + 65519 = 65535, the most the word can hold.
        PutWord(&out[at + 2], static_cast<std::uint32_t>(overhead - 2 + length));
        std::memcpy(&out[at + 4], kIccName, sizeof kIccName);
        out[at + 4 + sizeof kIccName] = static_cast<std::uint8_t>(i + 1);
        out[at + 5 + sizeof kIccName] = static_cast<std::uint8_t>(chunks);
        std::memcpy(&out[at + overhead], icc.data() + begin, length);
        at += overhead + length;
    }
    std::memcpy(&out[at], jpeg.data() + kApp0End, jpeg.size() - kApp0End);
    return out;
}

}  // namespace rjtool
