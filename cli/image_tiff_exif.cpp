// A TIFF page's EXIF and GPS directories, read through libtiff's custom
// directory interface and written again by libexif as a TIFF structure of
// their own: the first directory (IFD0) with the page's descriptive strings
// and its Orientation, pointing to the EXIF and GPS directories.
//
// libtiff gives rationals as floating-point numbers; they are turned back
// into the nearest fraction (1/250 s stays 1/250). Values libexif cannot
// place (floating-point types, pointers to further directories whose
// offsets would be those of the TIFF file) are left out.

#include "image_tiff_exif.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "jpeg_metadata.h"

namespace rjtool {
namespace {

// The bytes one value of a TIFF field type takes in the file; 0 for a type
// libtiff skips.
std::uint64_t TypeBytes(std::uint16_t type) {
    switch (type) {
        case TIFF_BYTE:
        case TIFF_ASCII:
        case TIFF_SBYTE:
        case TIFF_UNDEFINED:
            return 1;
        case TIFF_SHORT:
        case TIFF_SSHORT:
            return 2;
        case TIFF_LONG:
        case TIFF_SLONG:
        case TIFF_FLOAT:
        case TIFF_IFD:
            return 4;
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_DOUBLE:
        case TIFF_LONG8:
        case TIFF_SLONG8:
        case TIFF_IFD8:
            return 8;
        default:
            return 0;
    }
}

// What a directory in the file holds, checked before libtiff reads it:
// the bytes of its entries and of the values they point to.
struct DirectoryScan {
    bool sound = false;
    std::uint64_t bytes = 0;
    std::string why;
};

DirectoryScan ScanDirectory(TIFF *tif, const InputSource &input, std::uint64_t offset) {
    DirectoryScan scan;
    const bool big = TIFFIsBigTIFF(tif) != 0;
    const bool bigEndian = TIFFIsBigEndian(tif) != 0;
    auto number = [&](const std::uint8_t *at, unsigned bytes) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            const unsigned shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            v |= std::uint64_t{at[i]} << shift;
        }
        return v;
    };
    const unsigned countBytes = big ? 8 : 2;
    const unsigned entryBytes = big ? 20 : 12;
    std::uint8_t head[8] = {};
    if (offset >= input.size() || input.ReadAt(offset, head, countBytes) != countBytes) {
        scan.why = "it lies past the end of the file";
        return scan;
    }
    const std::uint64_t entries = number(head, countBytes);
    if (entries == 0) {
        scan.why = "it is empty";
        return scan;
    }
    // More entries than one APP1 segment can hold is not EXIF as cameras
    // write it.
    if (entries > kMaxExifBytes / 12) {
        scan.why = "it claims " + std::to_string(entries) + " entries";
        return scan;
    }
    std::vector<std::uint8_t> table(static_cast<std::size_t>(entries * entryBytes));
    if (input.ReadAt(offset + countBytes, table.data(), table.size()) != table.size()) {
        scan.why = "it is cut short";
        return scan;
    }
    std::uint64_t bytes = table.size();
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint8_t *entry = table.data() + i * entryBytes;
        const auto type = static_cast<std::uint16_t>(number(entry + 2, 2));
        const std::uint64_t count = number(entry + 4, big ? 8 : 4);
        const std::uint64_t size = TypeBytes(type);
        // Saturated: a count near 2^64 is caught by the total below.
        bytes += count > UINT32_MAX ? UINT32_MAX : count * size;
        if (bytes > input.size() + table.size() || bytes > 4 * std::uint64_t{kMaxExifBytes}) {
            scan.bytes = bytes;
            scan.why = "its values are larger than one JPEG segment holds";
            return scan;
        }
    }
    scan.sound = true;
    scan.bytes = bytes;
    return scan;
}

// The nearest fraction to v whose terms are at most limit, within the
// precision libtiff kept (float or double).
std::pair<std::uint32_t, std::uint32_t> ToFraction(double v, bool single, std::uint32_t limit) {
    if (!(v >= 0) || !std::isfinite(v)) return {0, 1};
    if (v >= limit) return {limit, 1};
    const double tolerance = (single ? 1e-6 : 1e-12) * v;
    std::uint64_t h0 = 0;
    std::uint64_t h1 = 1;
    std::uint64_t k0 = 1;
    std::uint64_t k1 = 0;
    double x = v;
    for (int i = 0; i < 64; ++i) {
        const double a = std::floor(x);
        if (a > limit) break;
        const auto whole = static_cast<std::uint64_t>(a);
        const std::uint64_t h2 = whole * h1 + h0;
        const std::uint64_t k2 = whole * k1 + k0;
        if (h2 > limit || k2 > limit) break;
        h0 = h1;
        h1 = h2;
        k0 = k1;
        k1 = k2;
        const double rest = x - a;
        if (std::fabs(v - static_cast<double>(h1) / static_cast<double>(k1)) <= tolerance ||
            rest <= 0) {
            break;
        }
        x = 1 / rest;
    }
    if (k1 == 0) return {static_cast<std::uint32_t>(std::lround(v)), 1};
    return {static_cast<std::uint32_t>(h1), static_cast<std::uint32_t>(k1)};
}

struct ExifOwner {
    ExifData *data = exif_data_new();
    ExifOwner() = default;
    ExifOwner(const ExifOwner &) = delete;
    ExifOwner &operator=(const ExifOwner &) = delete;
    ExifOwner(ExifOwner &&) = delete;
    ExifOwner &operator=(ExifOwner &&) = delete;
    ~ExifOwner() {
        if (data != nullptr) exif_data_unref(data);
    }
};

// A new entry of format with count values in directory ifd; null when
// libexif has no memory.
ExifEntry *AddEntry(ExifData *data, ExifIfd ifd, std::uint16_t tag, ExifFormat format,
                    std::uint32_t count) {
    ExifEntry *entry = exif_entry_new();
    if (entry == nullptr) return nullptr;
    const unsigned size = exif_format_get_size(format) * count;
    entry->tag = static_cast<ExifTag>(tag);
    entry->format = format;
    entry->components = count;
    entry->size = size;
    // exif_entry_new's allocator is calloc's; the entry frees it.
    entry->data = static_cast<unsigned char *>(std::calloc(size, 1));  // NOLINT(*-no-malloc)
    if (entry->data == nullptr) {
        exif_entry_unref(entry);
        return nullptr;
    }
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);  // the directory holds it now
    return entry;
}

void AddString(ExifData *data, ExifIfd ifd, std::uint16_t tag, const char *text) {
    const std::size_t length = std::strlen(text);
    // A string too long for the segment makes the whole EXIF too long: it
    // is then left out with a warning rather than cut silently.
    if (length == 0 || length > 4 * std::size_t{kMaxExifBytes}) return;
    ExifEntry *entry =
        AddEntry(data, ifd, tag, EXIF_FORMAT_ASCII, static_cast<std::uint32_t>(length + 1));
    if (entry != nullptr) std::memcpy(entry->data, text, length + 1);
}

// One field of the directory libtiff has read, as an entry of ifd.
void AddField(TIFF *tif, ExifData *data, ExifIfd ifd, std::uint32_t tag) {
    const TIFFField *field = TIFFFieldWithTag(tif, tag);
    if (field == nullptr || tag > 0xFFFF) return;
    // Pointers to more directories: offsets in the TIFF file, meaningless
    // in the JPEG.
    if (tag == TIFFTAG_EXIFIFD || tag == TIFFTAG_GPSIFD || tag == 40965 /* Interoperability */) {
        return;
    }
    const TIFFDataType type = TIFFFieldDataType(field);
    const int readCount = TIFFFieldReadCount(field);
    const int stored = TIFFFieldSetGetSize(field);
    const void *values = nullptr;
    std::uint32_t count = 0;
    alignas(8) unsigned char one[8] = {};
    if (TIFFFieldPassCount(field) != 0) {
        if (readCount == TIFF_VARIABLE2) {
            if (TIFFGetField(tif, tag, &count, &values) == 0) return;
        } else {
            std::uint16_t count16 = 0;
            if (TIFFGetField(tif, tag, &count16, &values) == 0) return;
            count = count16;
        }
    } else if (type == TIFF_ASCII) {
        const char *text = nullptr;
        if (TIFFGetField(tif, tag, &text) == 0 || text == nullptr) return;
        AddString(data, ifd, static_cast<std::uint16_t>(tag), text);
        return;
    } else if (readCount == 1) {
        if (TIFFGetField(tif, tag, one) == 0) return;
        values = one;
        count = 1;
    } else if (readCount > 1) {
        if (TIFFGetField(tif, tag, &values) == 0) return;
        count = static_cast<std::uint32_t>(readCount);
    } else {
        return;
    }
    // The scan of the directory bounded count.
    if (values == nullptr || count == 0 || count > 4 * kMaxExifBytes) return;
    const auto *in = static_cast<const unsigned char *>(values);
    const ExifByteOrder order = exif_data_get_byte_order(data);
    auto format = static_cast<ExifFormat>(type);
    switch (type) {
        case TIFF_BYTE:
        case TIFF_SBYTE:
        case TIFF_UNDEFINED:
        case TIFF_ASCII: {
            if (stored != 1) return;
            ExifEntry *entry = AddEntry(data, ifd, static_cast<std::uint16_t>(tag), format, count);
            if (entry != nullptr) std::memcpy(entry->data, in, count);
            if (entry != nullptr && type == TIFF_ASCII) entry->data[count - 1] = 0;
            return;
        }
        case TIFF_SHORT:
        case TIFF_SSHORT: {
            if (stored != 2) return;
            ExifEntry *entry = AddEntry(data, ifd, static_cast<std::uint16_t>(tag), format, count);
            if (entry == nullptr) return;
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint16_t v = 0;
                std::memcpy(&v, in + 2 * i, 2);
                exif_set_short(entry->data + 2 * i, order, v);
            }
            return;
        }
        case TIFF_LONG:
        case TIFF_SLONG: {
            if (stored != 4) return;
            ExifEntry *entry = AddEntry(data, ifd, static_cast<std::uint16_t>(tag), format, count);
            if (entry == nullptr) return;
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint32_t v = 0;
                std::memcpy(&v, in + 4 * i, 4);
                exif_set_long(entry->data + 4 * i, order, v);
            }
            return;
        }
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL: {
            if (stored != 4 && stored != 8) return;
            ExifEntry *entry = AddEntry(data, ifd, static_cast<std::uint16_t>(tag), format, count);
            if (entry == nullptr) return;
            for (std::uint32_t i = 0; i < count; ++i) {
                double v = 0;
                if (stored == 4) {
                    float f = 0;
                    std::memcpy(&f, in + 4 * i, 4);
                    v = f;
                } else {
                    std::memcpy(&v, in + 8 * i, 8);
                }
                const bool negative = type == TIFF_SRATIONAL && v < 0;
                if (type == TIFF_RATIONAL) {
                    const auto [n, d] = ToFraction(v, stored == 4, UINT32_MAX);
                    exif_set_rational(entry->data + 8 * i, order, ExifRational{n, d});
                } else {
                    const auto [n, d] = ToFraction(negative ? -v : v, stored == 4, INT32_MAX);
                    const auto numerator = static_cast<ExifSLong>(n);
                    exif_set_srational(entry->data + 8 * i, order,
                                       ExifSRational{negative ? -numerator : numerator,
                                                     static_cast<ExifSLong>(d)});
                }
            }
            return;
        }
        default:
            // Floating-point types and 64-bit integers have no place in
            // libexif's EXIF.
            return;
    }
}

}  // namespace

TiffExif ReadTiffExif(TIFF *tif, const InputSource &input, bool oriented, MemoryBudget &budget,
                      std::string &libtiffError) {
    TiffExif out;
    std::uint64_t exifOffset = 0;
    std::uint64_t gpsOffset = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) == 0) exifOffset = 0;
    if (TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsOffset) == 0) gpsOffset = 0;
    if (exifOffset == 0 && gpsOffset == 0) return out;
    out.pageOffset = TIFFCurrentDirOffset(tif);

    ExifOwner exif;
    if (exif.data == nullptr) {
        out.dropped = "libexif has no memory for it";
        return out;
    }
    // Written as it was read: no entries added or removed by libexif. Its
    // second default option (bit 1 of ExifDataOption in exif-data.h) adds
    // the tags a camera must write and corrects others when it saves.
    constexpr auto kAddsAndCorrectsTags = static_cast<ExifDataOption>(1 << 1);
    exif_data_unset_option(exif.data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(exif.data, kAddsAndCorrectsTags);
    exif_data_set_byte_order(
        exif.data, TIFFIsBigEndian(tif) != 0 ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL);

    // The page's own description, as a camera's JPEG has it in IFD0.
    static constexpr std::uint16_t kStrings[] = {
        TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,   TIFFTAG_MODEL,    TIFFTAG_SOFTWARE,
        TIFFTAG_DATETIME,         TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT};
    for (const std::uint16_t tag : kStrings) {
        const char *text = nullptr;
        if (TIFFGetField(tif, tag, &text) != 0 && text != nullptr) {
            AddString(exif.data, EXIF_IFD_0, tag, text);
        }
    }
    std::uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) != 0 && orientation >= 1 &&
        orientation <= 8) {
        ExifEntry *entry =
            AddEntry(exif.data, EXIF_IFD_0, TIFFTAG_ORIENTATION, EXIF_FORMAT_SHORT, 1);
        if (entry != nullptr) {
            exif_set_short(entry->data, exif_data_get_byte_order(exif.data),
                           oriented ? std::uint16_t{1} : orientation);
        }
    }

    struct Directory {
        std::uint64_t offset;
        ExifIfd ifd;
        int (*read)(TIFF *, toff_t);
        const char *name;
    };
    const Directory directories[] = {
        {exifOffset, EXIF_IFD_EXIF, TIFFReadEXIFDirectory, "EXIF"},
        {gpsOffset, EXIF_IFD_GPS, TIFFReadGPSDirectory, "GPS"},
    };
    for (const Directory &directory : directories) {
        if (directory.offset == 0) continue;
        const DirectoryScan scan = ScanDirectory(tif, input, directory.offset);
        if (!scan.sound) {
            out.dropped =
                std::string("the ") + directory.name + " directory is damaged: " + scan.why;
            out.tooLarge = scan.bytes > kMaxExifBytes;
            return out;
        }
        // libtiff holds the values in a form no larger than the file's,
        // besides its own record of each field.
        const ScopedReservation hold(budget, 2 * scan.bytes + (std::uint64_t{64} << 10),
                                     std::string("the ") + directory.name + " directory");
        libtiffError.clear();
        out.moved = true;
        if (directory.read(tif, directory.offset) == 0 || !libtiffError.empty()) {
            out.dropped = std::string("libtiff cannot read the ") + directory.name + " directory" +
                          (libtiffError.empty() ? "" : ": " + libtiffError);
            libtiffError.clear();
            return out;
        }
        const int fields = TIFFGetTagListCount(tif);
        for (int i = 0; i < fields; ++i)
            AddField(tif, exif.data, directory.ifd, TIFFGetTagListEntry(tif, i));
    }

    unsigned char *saved = nullptr;
    unsigned int savedBytes = 0;
    exif_data_save_data(exif.data, &saved, &savedBytes);
    // libexif begins with JPEG's "Exif\0\0" name, which the segment writer
    // adds itself.
    constexpr unsigned kName = 6;
    if (saved == nullptr || savedBytes <= kName) {
        std::free(saved);  // NOLINT(cppcoreguidelines-no-malloc): libexif's allocation
        out.dropped = "libexif could not write it";
        return out;
    }
    if (savedBytes - kName > kMaxExifBytes) {
        out.dropped = "the EXIF data of " + std::to_string(savedBytes - kName) +
                      " bytes is longer than the " + std::to_string(kMaxExifBytes) +
                      " bytes one APP1 segment can carry";
        out.tooLarge = true;
    } else {
        out.bytes.assign(saved + kName, saved + savedBytes);
    }
    std::free(saved);  // NOLINT(cppcoreguidelines-no-malloc): libexif's allocation
    return out;
}

}  // namespace rjtool
