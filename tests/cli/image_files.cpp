/*
 * Makes BMP, PNM, PNG and TIFF test files in memory, and decodes JPEGs with libjpeg so that their
 * pixels and metadata can be checked. A picture is generated first, turned into unpadded rows of
 * bytes, and those rows go into a layout or page description that a builder turns into a whole
 * file. BMP, PNM and PNG are put together by hand, with zlib for compression and checksums, while
 * TIFF goes through libtiff writing into a growing buffer. At the other end the decoded JPEG is
 * compared with the source picture as a signal-to-noise ratio. Results are returned by value and
 * no state is kept between calls; a failure reported by zlib, libtiff or libjpeg mostly surfaces
 * as a std::runtime_error.
 */
#include "image_files.h"

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace rjtooltest {

// The caller gives rows in picture order, top row first, whatever the sign of the height. A
// negative height asks for a top-down file. Run-length files ignore the rows and take their pixel
// bytes from runLength as they stand.
Bytes MakeBmp(const BmpLayout &layout) {
    const std::uint32_t rows =
        static_cast<std::uint32_t>(layout.height < 0 ? -layout.height : layout.height);
    // Rows are rounded up to a multiple of four bytes. Seven pixels of 4 bits are 28 bits, and (28
    // + 31) / 32 * 4 gives 4 bytes; three pixels of 24 bits give 12.
    const std::uint32_t stride =
        (static_cast<std::uint32_t>(layout.width) * layout.bitsPerPixel + 31) / 32 * 4;
    // A 40-byte header has no room for the colour masks, so they follow it and push the palette
    // and pixels back by 12 bytes, three masks of four bytes. Longer headers hold them inside.
    const bool masksAfterHeader = layout.headerSize == 40 && layout.compression == 3;
    // The 12-byte header goes with three-byte palette entries; the others have a fourth, unused
    // byte.
    const std::uint32_t entrySize = layout.headerSize == 12 ? 3 : 4;
    const std::uint32_t offset = 14 + layout.headerSize + (masksAfterHeader ? 12 : 0) +
                                 static_cast<std::uint32_t>(layout.palette.size()) * entrySize;

    const bool runLength = layout.compression == 1 || layout.compression == 2;
    const auto pixelBytes =
        runLength ? static_cast<std::uint32_t>(layout.runLength.size()) : stride * rows;

    Bytes file{'B', 'M'};
    Put32(file, offset + pixelBytes);
    Put32(file, 0);
    Put32(file, offset);
    Put32(file, layout.headerSize);
    // The short header stores width and height in 16 bits, so larger values lose their upper half
    // here.
    if (layout.headerSize == 12) {
        Put16(file, static_cast<std::uint32_t>(layout.width));
        Put16(file, static_cast<std::uint32_t>(layout.height));
        Put16(file, 1);
        Put16(file, layout.bitsPerPixel);
    } else {
        Put32(file, static_cast<std::uint32_t>(layout.width));
        // The cast keeps the sign in two's complement: -2 is stored as 0xFFFFFFFE, which marks the
        // rows as top-down.
        Put32(file, static_cast<std::uint32_t>(layout.height));
        Put16(file, 1);
        Put16(file, layout.bitsPerPixel);
        Put32(file, layout.compression);
        Put32(file, pixelBytes);
        Put32(file, layout.pixelsPerMetre[0]);
        Put32(file, layout.pixelsPerMetre[1]);
        Put32(file, layout.colorsUsed);
        Put32(file, 0);
        if (layout.headerSize >= 52) {
            for (std::uint32_t mask : layout.masks)
                Put32(file, mask);
        }
        // The fields so far fill exactly 54 bytes, so a 40-byte header is unchanged here, while a
        // longer one gets zeros up to its full size. This has to come before the pokes below,
        // which can only overwrite bytes that exist.
        file.resize(14 + layout.headerSize, 0);
        if (layout.headerSize == 124 && !layout.iccProfile.empty()) {
            // 'MBED', then the profile's offset from the info header and
            // its size.
            Poke32(file, 14 + 56, 0x4D424544);
            // The profile is appended straight after the pixels, so it starts at offset +
            // pixelBytes in the file; the 14 bytes of file header are taken off because this field
            // counts from the info header.
            Poke32(file, 14 + 112, offset + pixelBytes - 14);
            Poke32(file, 14 + 116, static_cast<std::uint32_t>(layout.iccProfile.size()));
        }
        if (masksAfterHeader) {
            for (std::uint32_t mask : layout.masks)
                Put32(file, mask);
        }
    }
    for (const Rgb &c : layout.palette) {
        file.push_back(c.b);
        file.push_back(c.g);
        file.push_back(c.r);
        if (entrySize == 4) file.push_back(0);
    }
    if (runLength) {
        file.insert(file.end(), layout.runLength.begin(), layout.runLength.end());
    } else {
        for (std::uint32_t i = 0; i < rows; ++i) {
            // A bottom-up file starts with the last row of the picture: with three rows, i = 0
            // takes row 2 and i = 2 takes row 0.
            const Bytes &row = layout.rows[layout.height < 0 ? i : rows - 1 - i];
            Bytes padded = row;
            padded.resize(stride, 0x5A);  // junk in the padding, which nobody may read
            file.insert(file.end(), padded.begin(), padded.end());
        }
    }
    if (layout.headerSize == 124) {
        file.insert(file.end(), layout.iccProfile.begin(), layout.iccProfile.end());
    }
    return file;
}

// Overwrites two bytes in little-endian order without growing the file. An offset outside it
// throws std::out_of_range, so a mistaken position in a test shows up at once.
void Poke16(Bytes &file, std::size_t offset, std::uint32_t value) {
    file.at(offset) = static_cast<std::uint8_t>(value);
    file.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void Poke32(Bytes &file, std::size_t offset, std::uint32_t value) {
    // The low half goes first, which keeps all four bytes little-endian.
    Poke16(file, offset, value & 0xFFFF);
    Poke16(file, offset + 2, value >> 16);
}

// The three channels follow different formulas, so swapped channels or a flipped picture change
// the result. Values wrap at 256: at x = 1, y = 2 the pixel is (25, 209, 85), and from y = 12 on
// the green value has wrapped past zero.
Picture ColourPicture(std::uint32_t width, std::uint32_t height) {
    Picture p{width, height, false, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            p.pixels.push_back({static_cast<std::uint8_t>(x * 19 + y * 3),
                                static_cast<std::uint8_t>(255 - y * 23),
                                static_cast<std::uint8_t>((x * y * 37 + 11) & 0xFF)});
        }
    }
    return p;
}

Picture GreyPicture(std::uint32_t width, std::uint32_t height) {
    Picture p{width, height, true, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Wraps at 256 as well: x = 13 in the top row gives 260, stored as 4.
            const auto v = static_cast<std::uint8_t>(x * 20 + y * 9);
            p.pixels.push_back({v, v, v});
        }
    }
    return p;
}

namespace {

// Gives one byte string per picture row, three bytes a pixel and no padding; MakeBmp adds the
// padding its format needs.
std::vector<Bytes> TripleRows(const Picture &p, bool blueFirst) {
    std::vector<Bytes> rows(p.height);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const Rgb c = p.at(x, y);
            if (blueFirst) {
                rows[y].insert(rows[y].end(), {c.b, c.g, c.r});
            } else {
                rows[y].insert(rows[y].end(), {c.r, c.g, c.b});
            }
        }
    }
    return rows;
}

}  // namespace

std::vector<Bytes> RgbRows(const Picture &p) {
    return TripleRows(p, false);
}

std::vector<Bytes> BgrRows(const Picture &p) {
    return TripleRows(p, true);
}

// Calls f once for each pixel, row by row from the top. The grey flag is only recorded in the
// picture, so f itself must return equal channels for a grey one.
Picture MakePicture(std::uint32_t width, std::uint32_t height, bool grey,
                    const std::function<Rgb(std::uint32_t, std::uint32_t)> &f) {
    Picture p{width, height, grey, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            p.pixels.push_back(f(x, y));
    }
    return p;
}

// The header is copied as given, so the caller must include the whitespace that separates it from
// the samples.
Bytes MakePnm(const std::string &header, const Bytes &samples) {
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
}

// Changes the size a PNG claims and leaves its compressed rows alone. The checksum is renewed so
// that a reader gets as far as the size itself instead of stopping at a damaged chunk. The file
// must begin with a whole IHDR chunk.
Bytes WithPngSize(Bytes png, std::uint32_t width, std::uint32_t height) {
    // Signature (8), IHDR length (4) and type (4), then width and height.
    auto putBig = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    putBig(16, width);
    putBig(20, height);
    const uLong crc = crc32(0L, png.data() + 12, 17);  // type and 13 data bytes
    // The checksum follows the data: 8 + 4 + 4 + 13 = 29.
    putBig(29, static_cast<std::uint32_t>(crc));
    return png;
}

namespace {

// Does no bounds check; the caller must provide four writable bytes.
void PokeBig32(std::uint8_t *at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void PutBig32(Bytes &out, std::uint32_t v) {
    // Growing may move the buffer, so the pointer is taken after the resize.
    out.resize(out.size() + 4);
    PokeBig32(out.data() + out.size() - 4, v);
}

Bytes Deflate(const Bytes &data) {
    // compressBound gives the largest size the output can have, so compress2 does not run out of
    // room; it then sets size to what it really wrote, and the buffer is cut to that.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK) {
        throw std::runtime_error("zlib could not compress the test data");
    }
    out.resize(size);
    return out;
}

}  // namespace

// The 12 extra bytes are the length, the type and the checksum, four each. The type must have at
// least four characters, and just four are used.
Bytes PngChunk(const char *type, const Bytes &data) {
    // Sized once and filled in place.
    Bytes chunk(data.size() + 12);
    PokeBig32(chunk.data(), static_cast<std::uint32_t>(data.size()));
    std::memcpy(chunk.data() + 4, type, 4);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. IEND comes this way.
    if (!data.empty()) std::memcpy(chunk.data() + 8, data.data(), data.size());
    // The checksum covers type and data but not the length field, hence the start at 4 and the
    // size plus 4.
    const uLong crc = crc32(0L, chunk.data() + 4, static_cast<uInt>(data.size() + 4));
    PokeBig32(chunk.data() + 8 + data.size(), static_cast<std::uint32_t>(crc));
    return chunk;
}

// The chunks must be complete, checksums included, as PngChunk makes them. Right after IHDR they
// come before any palette and image data, which is where an iCCP chunk has to be.
Bytes WithPngChunks(Bytes png, const Bytes &chunks) {
    // Signature (8) and IHDR (4 + 4 + 13 + 4).
    png.insert(png.begin() + 33, chunks.begin(), chunks.end());
    return png;
}

// The result is a whole chunk, ready for WithPngChunks.
Bytes IccpChunk(const Bytes &profile) {
    Bytes data{'t', 'e', 's', 't', 0, 0};  // name, compression method 0
    const Bytes packed = Deflate(profile);
    data.insert(data.end(), packed.begin(), packed.end());
    return PngChunk("iCCP", data);
}

Bytes IccProfile(std::size_t size, const char *colourSpace) {
    // 128 bytes of header and a four-byte tag count are the least a profile can have, so smaller
    // sizes are raised to 132. The size field below is taken from the real length, not from the
    // argument.
    Bytes p(std::max<std::size_t>(size, 132), 0);
    auto big = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    // Copies exactly four characters, so a colour space must be padded with spaces, as in "RGB ".
    auto text = [&](std::size_t at, const char *t) { std::memcpy(&p[at], t, 4); };
    big(0, static_cast<std::uint32_t>(p.size()));
    big(8, 0x02100000);  // version 2.1
    text(12, "mntr");
    text(16, colourSpace);
    text(20, "XYZ ");
    text(36, "acsp");
    big(68, 0x0000F6D6);  // the D50 illuminant
    big(72, 0x00010000);
    big(76, 0x0000D32D);
    big(128, 0);  // no tags
    // Filler that does not repeat every 256 bytes: i * 7 alone would, but i / 251 shifts it. A
    // profile put together from pieces in the wrong order therefore compares unequal.
    for (std::size_t i = 132; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return p;
}

// Builds a PNG that is small as a file but inflates to a great many bytes. The header claims the
// full height, while the image data ends after rowsPresent rows if that is less. Whole chunks
// passed in go between IHDR and IDAT, the place for a palette.
Bytes MakePngBomb(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
                  const Bytes &chunks, std::uint32_t rowsPresent, bool interlaced) {
    const unsigned channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    // Each row has one filter byte before its samples, and samples are rounded up to whole bytes:
    // five pixels of one 2-bit channel take 2 + 1 = 3 bytes. A pass without columns has no rows at
    // all, so it must not count filter bytes. The 64-bit type keeps huge sizes from overflowing.
    auto rowsBytes = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
        return w == 0 ? 0 : h * ((w * channels * bitDepth + 7) / 8 + 1);
    };
    // Rows of zeros with filter byte 0 are only zeros: what matters is how
    // many bytes they inflate to, every Adam7 pass counted.
    std::uint64_t total = 0;
    const std::uint32_t rows = std::min(height, rowsPresent);
    if (!interlaced) {
        total = rowsBytes(width, rows);
    } else {
        static constexpr unsigned kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0},
                                                  {0, 2}, {1, 0}, {0, 1}};
        static constexpr unsigned kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4},
                                                 {2, 4}, {2, 2}, {1, 2}};
        for (int p = 0; p < 7; ++p) {
            // Counts the columns of this pass, rounded up. With width 5 the second pass, starting
            // at column 4 in steps of 8, has (5 - 4 + 7) / 8 = 1. The comparison comes first
            // because the unsigned subtraction would wrap for narrower pictures.
            const std::uint64_t w =
                width > kStart[p][0] ? (width - kStart[p][0] + kStep[p][0] - 1) / kStep[p][0] : 0;
            const std::uint64_t h =
                rows > kStart[p][1] ? (rows - kStart[p][1] + kStep[p][1] - 1) / kStep[p][1] : 0;
            total += rowsBytes(w, h);
        }
    }
    Bytes ihdr;
    PutBig32(ihdr, width);
    PutBig32(ihdr, height);
    ihdr.insert(ihdr.end(),
                {static_cast<std::uint8_t>(bitDepth), static_cast<std::uint8_t>(colorType), 0, 0,
                 static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    const Bytes zeros(1 << 16, 0);
    Bytes packed(1 << 16);
    Bytes idat;
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("zlib could not start");
    // Feeds the same 64 KiB of zeros again and again, so memory grows with the compressed size and
    // not with the total. A total of 100000 goes in as 65536 bytes and then 34464 with Z_FINISH. A
    // total of zero still runs once, which ends the stream properly.
    for (std::uint64_t left = total;;) {
        const auto now = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        left -= now;
        z.next_in = const_cast<Bytef *>(zeros.data());  // NOLINT: zlib's API is not const
        z.avail_in = now;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean that zlib holds more, so it is called again until it
        // leaves room. Moving on earlier could lose the end of the stream.
        do {
            z.next_out = packed.data();
            z.avail_out = static_cast<uInt>(packed.size());
            deflate(&z, flush);
            idat.insert(idat.end(), packed.data(), z.next_out);
        } while (z.avail_out == 0);
        if (left == 0) break;
    }
    deflateEnd(&z);
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Bytes &chunk :
         {PngChunk("IHDR", ihdr), chunks, PngChunk("IDAT", idat), PngChunk("IEND", {})}) {
        png.insert(png.end(), chunk.begin(), chunk.end());
    }
    return png;
}

namespace {

// libtiff's client I/O over a growing byte buffer.
struct TiffSink {
    Bytes bytes;
    // May lie past the end of bytes after a seek; a write then grows the buffer and a read returns
    // nothing.
    std::uint64_t position = 0;
};
// Returns fewer bytes than asked near the end: with 100 bytes and position 90, a request for 16
// gives 10. Clamping the position first keeps the unsigned subtraction from wrapping when it is
// past the end.
tmsize_t SinkRead(thandle_t h, void *out, tmsize_t n) {
    auto *sink = static_cast<TiffSink *>(h);
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(n),
        sink->bytes.size() - std::min<std::uint64_t>(sink->position, sink->bytes.size())));
    std::memcpy(out, sink->bytes.data() + sink->position, count);
    sink->position += count;
    return static_cast<tmsize_t>(count);
}
// Overwrites in place and grows only when the data reaches past the end, as libtiff goes back to
// fill in directory offsets. A gap left by a seek becomes zeros.
tmsize_t SinkWrite(thandle_t h, void *data, tmsize_t n) {
    auto *sink = static_cast<TiffSink *>(h);
    const auto count = static_cast<std::size_t>(n);
    if (sink->position + count > sink->bytes.size()) sink->bytes.resize(sink->position + count);
    std::memcpy(sink->bytes.data() + sink->position, data, count);
    sink->position += count;
    return n;
}
toff_t SinkSeek(thandle_t h, toff_t offset, int whence) {
    auto *sink = static_cast<TiffSink *>(h);
    const std::uint64_t base = whence == SEEK_CUR   ? sink->position
                               : whence == SEEK_END ? sink->bytes.size()
                                                    : 0;
    // The offset is unsigned, so a negative one arrives as a huge number, and the addition wraps
    // round to the intended position.
    sink->position = base + offset;
    return sink->position;
}
// Nothing to release: the sink belongs to MakeTiff, which still needs its bytes after the close.
int SinkClose(thandle_t /*h*/) {
    return 0;
}
toff_t SinkSize(thandle_t h) {
    return static_cast<TiffSink *>(h)->bytes.size();
}
// Zero tells libtiff that the file cannot be mapped, so it goes through SinkRead instead.
int NoMap(thandle_t /*h*/, void ** /*base*/, toff_t * /*size*/) {
    return 0;
}
void NoUnmap(thandle_t /*h*/, void * /*base*/, toff_t /*size*/) {}

// The page's EXIF and GPS directories, written before the page's own
// (libtiff writes a custom directory apart from the chain of pages), and
// the page's directory begun afresh with its pointers to them.
void WriteTiffExif(TIFF *tif, const TiffPage &page) {
    // Zero stands for a directory that was not written; a real one cannot be there, because the
    // TIFF header is.
    std::uint64_t exifOffset = 0;
    std::uint64_t gpsOffset = 0;
    if (!page.exifDateTimeOriginal.empty() || page.exifExposureTime != 0) {
        if (TIFFCreateEXIFDirectory(tif) != 0) throw std::runtime_error("no EXIF directory");
        if (!page.exifDateTimeOriginal.empty()) {
            TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, page.exifDateTimeOriginal.c_str());
        }
        if (page.exifExposureTime != 0) {
            TIFFSetField(tif, EXIFTAG_EXPOSURETIME, page.exifExposureTime);
        }
        if (TIFFWriteCustomDirectory(tif, &exifOffset) == 0) {
            throw std::runtime_error("libtiff could not write the EXIF directory");
        }
        TIFFFreeDirectory(tif);
    }
    if (!page.gpsLatitude.empty()) {
        if (TIFFCreateGPSDirectory(tif) != 0) throw std::runtime_error("no GPS directory");
        TIFFSetField(tif, GPSTAG_LATITUDEREF, "N");
        // libtiff keeps these rationals as float or double, as its field
        // table says.
        std::vector<float> single(page.gpsLatitude.begin(), page.gpsLatitude.end());
        std::vector<double> twice(page.gpsLatitude.begin(), page.gpsLatitude.end());
        // TIFFSetField takes variable arguments, so the compiler cannot check the pointer. Floats
        // handed over where libtiff expects doubles would be read at the wrong width, so the field
        // is asked for its element size first.
        if (TIFFFieldSetGetSize(TIFFFieldWithTag(tif, GPSTAG_LATITUDE)) == 8) {
            TIFFSetField(tif, GPSTAG_LATITUDE, twice.data());
        } else {
            TIFFSetField(tif, GPSTAG_LATITUDE, single.data());
        }
        if (TIFFWriteCustomDirectory(tif, &gpsOffset) == 0) {
            throw std::runtime_error("libtiff could not write the GPS directory");
        }
        TIFFFreeDirectory(tif);
    }
    if (exifOffset == 0 && gpsOffset == 0) return;
    // Returns from the EXIF or GPS field table to that of an ordinary page. It also clears the
    // tags, so the two pointers can only be set after it.
    TIFFCreateDirectory(tif);
    if (exifOffset != 0) TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
    if (gpsOffset != 0) TIFFSetField(tif, TIFFTAG_GPSIFD, gpsOffset);
}

void WriteTiffPage(TIFF *tif, const TiffPage &page, std::uint16_t number, std::uint16_t pages) {
    // Comes before any other tag, because it may start the page's directory afresh and would drop
    // what was already set.
    WriteTiffExif(tif, page);
    if (page.orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
    if (!page.imageDescription.empty()) {
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, page.imageDescription.c_str());
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (pages > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, number, pages);
    }
    if (page.unassociatedAlpha) {
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // libtiff copies two to the power of bitsPerSample entries from each of the three arrays, so
    // the palette must have that many colours, and the sample size has to be set beforehand.
    if (!page.palette.empty()) {
        std::vector<std::uint16_t> r;
        std::vector<std::uint16_t> g;
        std::vector<std::uint16_t> b;
        for (const Rgb &c : page.palette) {
            // Multiplying by 257 spreads 8 bits over the full 16: 255 becomes 65535 and 200
            // becomes 51400.
            r.push_back(static_cast<std::uint16_t>(c.r * 257));
            g.push_back(static_cast<std::uint16_t>(c.g * 257));
            b.push_back(static_cast<std::uint16_t>(c.b * 257));
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (page.xResolution > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xResolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.yResolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page.resolutionUnit);
    }
    if (!page.iccProfile.empty()) {
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(page.iccProfile.size()),
                     page.iccProfile.data());
    }
    const std::size_t rowBytes =
        (std::size_t{page.width} * page.samplesPerPixel * page.bitsPerSample + 7) / 8;
    if (page.tileSize == 0) {
        if (page.rowsPerStrip != 0) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
        for (std::uint32_t y = 0; y < page.height; ++y) {
            // A copy, since libtiff takes a non-const buffer and may change it while encoding.
            Bytes row = page.rows[y];
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
                throw std::runtime_error("libtiff could not write a test row");
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tileSize);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tileSize);
        const std::size_t tileRow =
            (std::size_t{page.tileSize} * page.samplesPerPixel * page.bitsPerSample + 7) / 8;
        for (std::uint32_t ty = 0; ty < page.height; ty += page.tileSize) {
            for (std::uint32_t tx = 0; tx < page.width; tx += page.tileSize) {
                // Tiles are always written whole, so the part beyond the right or bottom edge of
                // the picture stays zero.
                Bytes tile(tileRow * page.tileSize, 0);
                // The division is exact because TIFF tile widths are multiples of 16, so a tile
                // starts on a byte boundary even with 1-bit samples.
                const std::size_t from =
                    std::size_t{tx} * page.samplesPerPixel * page.bitsPerSample / 8;
                for (std::uint32_t y = 0; y < page.tileSize && ty + y < page.height; ++y) {
                    const Bytes &row = page.rows[ty + y];
                    // The last tile of a row takes only what is left. For 20 RGB pixels of 8 bits
                    // and tiles of 16, the second tile starts at byte 48 and gets min(48, 60 - 48)
                    // = 12 bytes.
                    const std::size_t n = std::min(tileRow, rowBytes - from);
                    std::memcpy(&tile[y * tileRow], row.data() + from, n);
                }
                if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0) {
                    throw std::runtime_error("libtiff could not write a test tile");
                }
            }
        }
    }
    // Ends this page and leaves libtiff with an empty directory for the next one.
    if (TIFFWriteDirectory(tif) == 0) throw std::runtime_error("libtiff could not end a page");
}

}  // namespace

Bytes MakeTiff(const std::vector<TiffPage> &pages) {
    TiffSink sink;
    TIFF *tif = TIFFClientOpen("test", "w", &sink, SinkRead, SinkWrite, SinkSeek, SinkClose,
                               SinkSize, NoMap, NoUnmap);
    if (tif == nullptr) throw std::runtime_error("libtiff could not start the test TIFF");
    try {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            WriteTiffPage(tif, pages[i], static_cast<std::uint16_t>(i),
                          static_cast<std::uint16_t>(pages.size()));
        }
    } catch (...) {
        // The handle points at the sink on this stack frame, so it has to be closed before the
        // exception leaves the function.
        TIFFClose(tif);
        throw;
    }
    // Closing writes out what libtiff still holds, so the bytes are complete only after it.
    TIFFClose(tif);
    return sink.bytes;
}

namespace {

// libjpeg does not expect its error handler to return, and its default one ends the process.
// Throwing brings control back to DecodeJpeg, which frees the decoder, and makes a bad JPEG a
// failure of one test.
[[noreturn]] void ThrowJpegError(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    throw std::runtime_error(std::string("libjpeg: ") + text);
}

}  // namespace

DecodedJpeg DecodeJpeg(const Bytes &jpeg) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = ThrowJpegError;
    DecodedJpeg out;
    jpeg_create_decompress(&cinfo);
    try {
        jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        // Must precede jpeg_read_header, which otherwise drops these markers. APP1 carries EXIF
        // and APP2 the pieces of the ICC profile; the limit is large enough to keep a segment
        // whole.
        jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&cinfo, TRUE);
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
            if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
                std::memcmp(m->data, "Exif\0\0", 6) == 0) {
                // The six-byte signature is left out, so the result starts at the TIFF header
                // inside. With several EXIF segments the last one is kept, and the count lets a
                // test notice them.
                out.exif.assign(m->data + 6, m->data + m->data_length);
                ++out.exifSegments;
            }
        }
        out.jfif = cinfo.saw_JFIF_marker != 0;
        out.densityUnit = cinfo.density_unit;
        out.xDensity = cinfo.X_density;
        out.yDensity = cinfo.Y_density;
        JOCTET *icc = nullptr;
        unsigned int iccLength = 0;
        // Joins the profile's pieces from the saved APP2 markers into one allocation, which the
        // caller must free.
        if (jpeg_read_icc_profile(&cinfo, &icc, &iccLength) != 0) {
            out.iccProfile.assign(icc, icc + iccLength);
            std::free(icc);  // NOLINT(cppcoreguidelines-no-malloc): libjpeg's allocation
        }
        // The output size and component count used below are settled by this call.
        jpeg_start_decompress(&cinfo);
        out.width = cinfo.output_width;
        out.height = cinfo.output_height;
        out.components = cinfo.output_components;
        out.pixels.resize(std::size_t{out.width} * out.height * out.components);
        // jpeg_read_scanlines advances output_scanline itself, which both moves the row pointer
        // and ends the loop.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row =
                out.pixels.data() + std::size_t{cinfo.output_scanline} * out.width * out.components;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    jpeg_destroy_decompress(&cinfo);
    return out;
}

double Psnr(const DecodedJpeg &decoded, const Picture &picture) {
    if (decoded.width != picture.width || decoded.height != picture.height ||
        (decoded.components != 1 && decoded.components != 3)) {
        // A picture of the wrong shape gets the worst score instead of an error, so a test that
        // asks for a minimum fails.
        return 0;
    }
    const auto components = static_cast<std::size_t>(decoded.components);
    double sum = 0;
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const Rgb &c = picture.at(x, y);
            const std::uint8_t *d =
                &decoded.pixels[(std::size_t{y} * picture.width + x) * components];
            const int want[3] = {c.r, c.g, c.b};
            // A JPEG with one component is compared with red alone, which is enough for a grey
            // picture, where all three channels are equal.
            for (std::size_t k = 0; k < components; ++k) {
                const double e = d[k] - want[k];
                sum += e * e;
                ++count;
            }
        }
    }
    // Identical pixels would mean dividing by zero. An empty picture ends here too, before its
    // count of zero is used.
    if (sum == 0) return std::numeric_limits<double>::infinity();
    // An error of 5 in every sample has a mean square of 25, and 65025 / 25 = 2601 gives about
    // 34.2 dB.
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

}  // namespace rjtooltest
