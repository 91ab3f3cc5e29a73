// Image files for the command's tests, written byte by byte so that every
// header field can be set to anything, and the pictures they hold.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace rjtooltest {

// A Windows DIB. rows are each row's pixel bytes without padding, top row
// first; the writer stores them bottom-up (height > 0) or top-down
// (height < 0) and pads them to four bytes.
struct BmpLayout {
    std::uint32_t headerSize = 40;  // 12, 40, 52, 56, 108 or 124
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitsPerPixel = 24;
    std::uint32_t compression = 0;                   // 0 BI_RGB, 3 BI_BITFIELDS
    std::array<std::uint32_t, 3> masks = {0, 0, 0};  // red, green, blue
    std::vector<Rgb> palette;
    std::uint32_t colorsUsed = 0;
    std::vector<Bytes> rows;
    std::array<std::uint32_t, 2> pixelsPerMetre = {0, 0};
    // With compression 1 (RLE8) or 2 (RLE4): the coded pixels, stored
    // instead of rows.
    Bytes runLength;
    // With a 124-byte header: an embedded ICC profile after the pixels.
    Bytes iccProfile;
};
Bytes MakeBmp(const BmpLayout &layout);

// Offsets of header fields, for tests that damage them.
inline constexpr std::size_t kBmpPixelOffset = 10;
inline constexpr std::size_t kBmpHeaderSize = 14;
inline constexpr std::size_t kBmpWidth = 18;
inline constexpr std::size_t kBmpHeight = 22;
inline constexpr std::size_t kBmpBitsPerPixel = 28;
inline constexpr std::size_t kBmpCompression = 30;
inline constexpr std::size_t kBmpColorsUsed = 46;

void Poke16(Bytes &file, std::size_t offset, std::uint32_t value);
void Poke32(Bytes &file, std::size_t offset, std::uint32_t value);

// Colourful pixels with every channel value distinct enough that a swapped
// channel, a wrong row order or a lost column shows.
Picture ColourPicture(std::uint32_t width, std::uint32_t height);
Picture GreyPicture(std::uint32_t width, std::uint32_t height);
// The picture's rows as 8-bit triples, red first (RgbRows) or blue first as
// 24-bit BMPs store them (BgrRows), top row first.
std::vector<Bytes> RgbRows(const Picture &p);
std::vector<Bytes> BgrRows(const Picture &p);
// A picture whose pixel at (x, y) is f(x, y), row by row from the top.
Picture MakePicture(std::uint32_t width, std::uint32_t height, bool grey,
                    const std::function<Rgb(std::uint32_t, std::uint32_t)> &f);

// Binary PGM/PPM with the given header text ("P6\n# c\n3 2\n255\n").
Bytes MakePnm(const std::string &header, const Bytes &samples);

// The PNG with its IHDR width and height replaced and its CRC fixed.
Bytes WithPngSize(Bytes png, std::uint32_t width, std::uint32_t height);

// One PNG chunk with its length and CRC.
Bytes PngChunk(const char *type, const Bytes &data);
// The PNG with chunks inserted right after IHDR.
Bytes WithPngChunks(Bytes png, const Bytes &chunks);
// An iCCP chunk holding profile, deflated.
Bytes IccpChunk(const Bytes &profile);

// A PNG claiming width x height (interlaced or not) whose IDAT inflates to
// rowsPresent rows of zeros (all of them by default), built by streaming
// deflate so that no picture-sized buffer exists: decompression bombs for
// the memory tests.
Bytes MakePngBomb(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
                  const Bytes &chunks, std::uint32_t rowsPresent = 0xFFFFFFFF,
                  bool interlaced = false);

// An ICC profile of size bytes that libpng's checks accept: a version 2
// display-class header for the colour space ("RGB " or "GRAY"), no tags,
// and numbered filler bytes after it.
Bytes IccProfile(std::size_t size, const char *colourSpace);

// A TIFF page written by libtiff. rows hold each row's samples packed as
// the file stores them (MSB first below 8 bits, 16-bit samples in the
// machine's order), top row first.
struct TiffPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitsPerSample = 8;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t photometric = 1;   // PHOTOMETRIC_MINISBLACK
    std::uint16_t compression = 1;   // COMPRESSION_NONE
    std::uint32_t rowsPerStrip = 0;  // 0: libtiff's default
    std::uint32_t tileSize = 0;      // tiles of tileSize x tileSize (a multiple of 16)
    bool unassociatedAlpha = false;  // the last sample is alpha
    std::vector<Rgb> palette;        // for PHOTOMETRIC_PALETTE, 2^bits entries
    float xResolution = 0;           // 0: no resolution tags
    float yResolution = 0;
    std::uint16_t resolutionUnit = 2;  // RESUNIT_INCH
    Bytes iccProfile;
    std::uint16_t orientation = 0;  // 0: no Orientation tag
    std::string imageDescription;   // empty: no ImageDescription tag
    // An EXIF directory, written when either is set, and a GPS directory
    // with gpsLatitude (degrees, minutes, seconds; north), when set.
    std::string exifDateTimeOriginal;
    double exifExposureTime = 0;
    std::vector<double> gpsLatitude;
    std::vector<Bytes> rows;
};
Bytes MakeTiff(const std::vector<TiffPage> &pages);

// A JPEG read back by libjpeg-turbo: the pixels, top row first, one or
// three bytes each, the JFIF density and the ICC profile it carries.
struct DecodedJpeg {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
    Bytes pixels;
    bool jfif = false;
    int densityUnit = 0;
    int xDensity = 0;
    int yDensity = 0;
    Bytes iccProfile;
    // The body of the APP1 "Exif" segment after its name; empty for none.
    Bytes exif;
    int exifSegments = 0;
};
DecodedJpeg DecodeJpeg(const Bytes &jpeg);

// PSNR in dB of the decoded JPEG against the picture (in its grey or RGB
// form); infinity when they are equal.
double Psnr(const DecodedJpeg &decoded, const Picture &picture);

}  // namespace rjtooltest
