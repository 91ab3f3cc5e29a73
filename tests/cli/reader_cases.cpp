// Files of every variant the readers take, each with the picture it holds.

#include "reader_cases.h"

#include <png.h>
#include <tiffio.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image_files.h"

namespace rjtooltest {
namespace {

// Builds, in memory, image files of many formats and pairs each with the pixels a decoder should
// give back. Each format's builder starts from a generated picture, packs its pixels through
// PackRows, BitRows or by hand, and wraps them in a header or layout. The expected picture is
// worked out beside it, so the formula that writes a sample and the one that predicts it must
// change together. Cases flagged for grey decoding expect Luma of the colours, taken after any
// blending onto white. AllReaderCases joins the builders' lists into one.
std::uint8_t Luma(const Rgb &c) {
    // The weights add up to 256, so a pixel that is already grey keeps its value, and 128 rounds
    // to nearest. For (200, 0, 0) this is (15400 + 128) >> 8 = 60. A decoder has to round the same
    // way, because the tests compare exactly.
    return static_cast<std::uint8_t>((77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8);
}

// Stores the luma in all three channels and sets the grey flag, since the tests compare both the
// flag and whole Rgb values.
Picture AsGrey(const Picture &colour) {
    Picture p{colour.width, colour.height, true, {}};
    for (const Rgb &c : colour.pixels) {
        const std::uint8_t v = Luma(c);
        p.pixels.push_back({v, v, v});
    }
    return p;
}

Rgb Grey(std::uint8_t v) {
    return {v, v, v};
}

// Rows of a picture in a file's packing.
std::vector<Bytes> PackRows(const Picture &p,
                            const std::function<void(Bytes &, const Rgb &, std::uint32_t)> &put) {
    // Rows start empty, so put has to append its bytes. It also gets x, which lets a caller derive
    // an alpha value from the column.
    std::vector<Bytes> rows(p.height);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x)
            put(rows[y], p.at(x, y), x);
    }
    return rows;
}

// Bilevel rows, MSB first: 1 is black when oneIsBlack, white otherwise.
std::vector<Bytes> BitRows(const Picture &p, bool oneIsBlack) {
    // The width rounds up to whole bytes: 37 pixels take 5 bytes, and the last 3 bits of each row
    // stay 0 as padding under either polarity.
    std::vector<Bytes> rows(p.height, Bytes((p.width + 7) / 8, 0));
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const bool black = p.at(x, y).r == 0;
            // Only bits that should be 1 are set, which relies on the zero fill above. Pixel x =
            // 10 is bit 0x80 >> 2 = 0x20 of byte 1.
            if (black == oneIsBlack) rows[y][x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return rows;
}

// Columns run to 36, and the TIFF alpha of x * 7 then peaks at 252. One more column would give
// 259, which no longer fits a byte and would make 255 - a wrap around in the expected picture.
constexpr std::uint32_t kW = 37;  // not a multiple of 8, 16 or 4
// With strips of 4 rows, 19 rows end in a strip of 3. With 16-pixel tiles, the right and bottom
// tiles are only partly filled.
constexpr std::uint32_t kH = 19;

Picture Bilevel() {
    return MakePicture(kW, kH, true, [](std::uint32_t x, std::uint32_t y) {
        // Three of the seven remainders are black, so row 0 starts black, white, white, black,
        // white, black. The short, shifting runs make a misplaced bit or row show up.
        return Grey((x * 3 + y * 5) % 7 < 3 ? 0 : 255);
    });
}

std::vector<ReaderCase> PnmCases() {
    std::vector<ReaderCase> cases;
    const Picture bits = Bilevel();
    std::string plain = "P1\n# a comment\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n";
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            // In PBM a 1 is black, the reverse of the PAM BLACKANDWHITE samples further down.
            plain += bits.at(x, y).r == 0 ? '1' : '0';
            if (y % 2 == 0) plain += ' ';  // digits with and without space between
        }
        // Row 3 is odd and so has no spaces, which puts the # directly after a digit. The comment
        // has to end that row without being taken for pixels.
        plain += y == 3 ? "# in the pixels\n" : "\n";
    }
    cases.push_back({"PbmPlain", MakePnm(plain, {}), bits, "PBM plain"});
    Bytes packed;
    // The raw form uses 1 for black as well, with each row starting on a new byte: 19 rows of 5
    // bytes.
    for (const Bytes &row : BitRows(bits, true))
        packed.insert(packed.end(), row.begin(), row.end());
    cases.push_back({"PbmBinary",
                     MakePnm("P4 " + std::to_string(kW) + " " + std::to_string(kH) + "\n", packed),
                     bits, "PBM"});

    const Picture grey = GreyPicture(kW, kH);
    std::string p2 = "P2\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n1000\n";
    // The division cuts down to the 0..1000 scale, so 200 is written as 784. Whether a space or a
    // newline follows depends on the value, which mixes both separators through the data.
    for (const Rgb &c : grey.pixels)
        p2 += std::to_string(c.r * 1000 / 255) + (c.r % 3 == 0 ? "\n" : " ");
    cases.push_back({"PgmPlainMaxval1000", MakePnm(p2, {}),
                     MakePicture(kW, kH, true,
                                 [&](std::uint32_t x, std::uint32_t y) {
                                     const unsigned v = grey.at(x, y).r * 1000u / 255u;
                                     // Scaling back rounds to nearest: 784 gives (199920 + 500) /
                                     // 1000 = 200. Cutting off instead would give 199 and fail the
                                     // comparison.
                                     return Grey(static_cast<std::uint8_t>((v * 255 + 500) / 1000));
                                 }),
                     "PGM plain maxval 1000"});

    const Picture colour = ColourPicture(kW, kH);
    std::string p3 = "P3 " + std::to_string(kW) + " " + std::to_string(kH) + " 255\n";
    Bytes p6;
    // One pass fills both the text and the binary samples. The p6 bytes serve again for the grey
    // and PAM cases below, as p5 does for the PAM of depth 1.
    for (const Rgb &c : colour.pixels) {
        p3 += std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\n";
        p6.insert(p6.end(), {c.r, c.g, c.b});
    }
    cases.push_back({"PpmPlain", MakePnm(p3, {}), colour, "PPM plain"});
    // A comment right after maxval, before the one whitespace byte.
    Bytes p5;
    for (const Rgb &c : grey.pixels)
        p5.push_back(c.r);
    cases.push_back(
        {"PgmCommentAfterMaxval",
         MakePnm("P5\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255#c\n", p5), grey,
         "PGM"});
    cases.push_back(
        {"PpmAsGrey",
         MakePnm("P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n", p6),
         AsGrey(colour), "PPM as grey", true});

    // PAM: the header's fields in any order, comments between them; alpha
    // composited onto white; 16-bit samples big-endian; BLACKANDWHITE with
    // 0 as black.
    const std::string size = "WIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH);
    cases.push_back(
        {"PamRgb",
         MakePnm("P7\n# made here\n" + size + "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", p6),
         colour, "PAM RGB"});
    // With no TUPLTYPE line, the depth of 1 is what marks this file as grey. MAXVAL and DEPTH also
    // come before the size here, unlike in the other PAM cases.
    cases.push_back({"PamGreyNoTupleType",
                     MakePnm("P7\nMAXVAL 255\nDEPTH 1\n" + size + "\nENDHDR\n", p5), grey,
                     "PAM depth 1"});
    // PAM spends a whole byte on each sample even when maxval is 1, so these pixels are not packed
    // into bits.
    Bytes bw;
    for (const Rgb &c : bits.pixels)
        bw.push_back(c.r == 0 ? 0 : 1);
    cases.push_back(
        {"PamBlackAndWhite",
         MakePnm("P7\n" + size + "\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", bw), bits,
         "PAM BLACKANDWHITE"});
    // Alpha running over every value: 16-bit samples v * 257 and a * 257.
    Bytes rgba;
    Picture onWhite = colour;
    for (std::size_t i = 0; i < colour.pixels.size(); ++i) {
        const Rgb &c = colour.pixels[i];
        // 37 is odd, so any 256 pixels in a row go through all 256 alpha values, and the picture
        // has 703. Pixel 0 is fully transparent and must come out white.
        const auto a = static_cast<unsigned>((i * 37) % 256);
        for (const unsigned v : {unsigned{c.r}, unsigned{c.g}, unsigned{c.b}, a}) {
            // The high and low bytes of v * 257 are both v, so pushing v twice writes the 16-bit
            // sample: 200 becomes 0xC8C8, which is 51400.
            rgba.push_back(static_cast<std::uint8_t>(v));
            rgba.push_back(static_cast<std::uint8_t>(v));
        }
        auto white = [a](unsigned v) {
            // Blends over white with rounding. For v = 100 and a = 128 this is (12800 + 32385 +
            // 127) / 255 = 177. An alpha of 0 gives 255, and an alpha of 255 gives v unchanged.
            return static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
        };
        onWhite.pixels[i] = {white(c.r), white(c.g), white(c.b)};
    }
    cases.push_back(
        {"PamRgbAlpha16Bit",
         MakePnm("P7\n" + size + "\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", rgba),
         onWhite, "PAM RGB_ALPHA maxval 65535"});
    return cases;
}

// Run-length BMPs: every code, on an 8 x 4 picture with a four-colour
// palette. Colour 0 shows where the codes skip.
const std::vector<Rgb> kRlePalette = {{10, 20, 30}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};

// Takes exactly four strings of eight digits, the top row first. Each digit is an index into
// kRlePalette, so it must be 0 to 3.
Picture RlePicture(const std::vector<std::string> &rowsTopDown) {
    return MakePicture(8, 4, false, [&](std::uint32_t x, std::uint32_t y) {
        return kRlePalette[static_cast<std::size_t>(rowsTopDown[y][x] - '0')];
    });
}

std::vector<ReaderCase> BmpCases() {
    std::vector<ReaderCase> cases;
    BmpLayout rle8{.width = 8, .height = 4, .bitsPerPixel = 8, .compression = 1};
    rle8.palette = kRlePalette;
    // Says that the colour table has four entries rather than the 256 that 8 bits per pixel would
    // otherwise imply.
    rle8.colorsUsed = 4;
    // The codes, bottom row first: runs, a literal stretch of odd length
    // (padded to 16 bits) and one of even length, ends of rows, a jump and
    // the end of the picture in the middle of a row.
    rle8.runLength = {
        3, 1,              // 1 1 1
        0, 3, 2, 3, 2, 0,  // literal 2 3 2, padded to 16 bits
        2, 3,              // 3 3
        0, 0,              // end of row 0 (the bottom)
        4, 2, 0, 2, 2, 1,  // 2 2 2 2, jump right 2 and up 1 (to x 6)
        2, 1,              // row 2, x 6: 1 1
        0, 0,              // end of row 2
        0, 4, 3, 3, 2, 1,  // literal 3 3 2 1 (even: no padding)
        0, 1,              // end of picture: row 3's right half stays 0
    };
    // The strings run top down while the codes run bottom up, so the first codes make the last
    // string: 111, 232, 33. The jump leaves row 1 at x = 4 and lands at x = 6 in row 2, which
    // gives "22220000" and then "00000011" above it.
    const Picture rle8Picture = RlePicture({"33210000", "00000011", "22220000", "11123233"});
    cases.push_back({"BmpRle8AllCodes", MakeBmp(rle8), rle8Picture, "BMP 8-bit palette RLE8"});

    // The copy keeps the size, palette and colour count; only the depth, compression and codes are
    // replaced.
    BmpLayout rle4 = rle8;
    rle4.bitsPerPixel = 4;
    rle4.compression = 2;
    // Each byte holds two pixels, high half first, and a run alternates between them: 5 of 0x12 is
    // 1 2 1 2 1. In the literal of three pixels, the low half of 0x10 is filler.
    rle4.runLength = {
        5, 0x12,              // 1 2 1 2 1
        0, 3,    0x32, 0x10,  // literal 3 2 1: two bytes, already 16-bit aligned
        0, 0,                 // end of row 0
        0, 2,    3,    2,     // jump right 3 and up 2: two rows of colour 0
        4, 0x33,              // row 2, x 3: 3 3 3 3
        0, 1,                 // end
    };
    // After the end of row 0, the jump starts at row 1, x = 0, and going up 2 reaches the top row
    // at x = 3. The two rows in between are never written and keep colour 0.
    const Picture rle4Picture = RlePicture({"00033330", "00000000", "00000000", "12121321"});
    cases.push_back({"BmpRle4", MakeBmp(rle4), rle4Picture, "BMP 4-bit palette RLE4"});
    // The same file decoded to grey: the palette colours have to go through Luma, so colour 1
    // becomes 60 and colour 0 becomes 18. Palette indices must not be taken for grey levels.
    cases.push_back({"BmpRle8AsGrey", MakeBmp(rle8), AsGrey(rle8Picture), "RLE8 as grey", true});

    // 5-5-5: 31 is 255 (white stays white), 16 is 132.
    BmpLayout s555{.width = 3, .height = 2, .bitsPerPixel = 16};
    // Each pixel is a little-endian word, so 0xFF, 0x7F is 0x7FFF, white. 0x4210 has 16 in each
    // channel, and 16 * 255 / 31 rounds to 132. The second row is pure blue, green and red, which
    // shows up swapped channels.
    s555.rows = {{0xFF, 0x7F, 0x00, 0x00, 0x10, 0x42}, {0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C}};
    cases.push_back({"Bmp555FullRange", MakeBmp(s555),
                     MakePicture(3, 2, false,
                                 [](std::uint32_t x, std::uint32_t y) {
                                     static const Rgb kPixels[2][3] = {
                                         {{255, 255, 255}, {0, 0, 0}, {132, 132, 132}},
                                         {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}};
                                     return kPixels[y][x];
                                 }),
                     "BMP 16-bit 5-5-5"});

    const Picture colour = ColourPicture(kW, kH);
    BmpLayout s24{.width = kW, .height = static_cast<std::int32_t>(kH), .bitsPerPixel = 24};
    s24.rows = PackRows(colour, [](Bytes &row, const Rgb &c, std::uint32_t) {
        // BMP stores blue first, so the channels are reversed here. Swapping red and blue would
        // change the luma, so the grey result checks the order too.
        row.insert(row.end(), {c.b, c.g, c.r});
    });
    cases.push_back({"Bmp24AsGrey", MakeBmp(s24), AsGrey(colour), "BMP 24-bit as grey", true});
    return cases;
}

// 16-bit samples in the machine's order, as libtiff wants them.
void Put16Native(Bytes &row, std::uint16_t v) {
    std::uint8_t bytes[2];
    // Copying the object's bytes keeps the host's byte order. Splitting the value with shifts
    // would fix one order and give wrong samples on machines that use the other.
    std::memcpy(bytes, &v, 2);
    row.insert(row.end(), bytes, bytes + 2);
}

std::vector<ReaderCase> TiffCases() {
    std::vector<ReaderCase> cases;
    const Picture colour = ColourPicture(kW, kH);
    const Picture grey = GreyPicture(kW, kH);
    const Picture bits = Bilevel();
    auto rgb8 = PackRows(colour, [](Bytes &row, const Rgb &c, std::uint32_t) {
        row.insert(row.end(), {c.r, c.g, c.b});
    });
    const struct {
        const char *name;
        std::uint16_t compression;
        const char *says;
    } codecs[] = {{"None", COMPRESSION_NONE, "uncompressed"},
                  {"Lzw", COMPRESSION_LZW, "LZW"},
                  {"Deflate", COMPRESSION_ADOBE_DEFLATE, "Deflate"},
                  {"PackBits", COMPRESSION_PACKBITS, "PackBits"}};
    // The same rows go through each codec and must give the same picture, so a failure in just one
    // of these cases points to its compression. The codec's name is also expected in the format
    // description.
    for (const auto &codec : codecs) {
        const TiffPage page{.width = kW,
                            .height = kH,
                            .samplesPerPixel = 3,
                            .photometric = PHOTOMETRIC_RGB,
                            .compression = codec.compression,
                            .rowsPerStrip = 4,
                            .rows = rgb8};
        cases.push_back({std::string("TiffRgb8") + codec.name, MakeTiff({page}), colour,
                         std::string("TIFF ") + codec.says + " 8-bit RGB"});
    }
    // Tiles of 16 need 3 across and 2 down for 37 x 19. The right ones hold 5 picture columns and
    // the bottom ones 3 rows, so a reader must leave out the fill around them.
    const TiffPage rgbTiled{.width = kW,
                            .height = kH,
                            .samplesPerPixel = 3,
                            .photometric = PHOTOMETRIC_RGB,
                            .compression = COMPRESSION_LZW,
                            .tileSize = 16,
                            .rows = rgb8};
    cases.push_back({"TiffRgb8Tiled", MakeTiff({rgbTiled}), colour, "8-bit RGB tiled"});
    // EXIF and GPS directories beside the page: the pixels as without them
    // (and a seed that leads the fuzzer into the EXIF reader).
    TiffPage withExif = rgbTiled;
    // Only metadata is added to the copy, so both the expected picture and the expected
    // description stay those of the plain tiled page.
    withExif.exifDateTimeOriginal = "2026:01:02 03:04:05";
    withExif.exifExposureTime = 1.0 / 60;
    withExif.gpsLatitude = {12, 34, 56.5};
    cases.push_back({"TiffRgb8Exif", MakeTiff({withExif}), colour, "8-bit RGB tiled"});
    cases.push_back(
        {"TiffRgbAsGrey", MakeTiff({rgbTiled}), AsGrey(colour), "RGB tiled as grey", true});

    // CMYK with no black, read through libtiff's RGBA interface: each ink is
    // 255 less its colour, so the colours come back exactly.
    const TiffPage cmyk{.width = kW,
                        .height = kH,
                        .samplesPerPixel = 4,
                        .photometric = PHOTOMETRIC_SEPARATED,
                        .rows = PackRows(colour, [](Bytes &row, const Rgb &c, std::uint32_t) {
                            // A red of 200 becomes a cyan of 55. With black at 0, the conversion
                            // back is (255 - 55) * 255 / 255 = 200, with no rounding loss.
                            row.insert(row.end(), {static_cast<std::uint8_t>(255 - c.r),
                                                   static_cast<std::uint8_t>(255 - c.g),
                                                   static_cast<std::uint8_t>(255 - c.b), 0});
                        })};
    cases.push_back({"TiffCmyk8", MakeTiff({cmyk}), colour, "CMYK"});

    // 16-bit samples a little above v * 257 narrow back to v.
    const TiffPage rgb16{
        .width = kW,
        .height = kH,
        .bitsPerSample = 16,
        .samplesPerPixel = 3,
        .photometric = PHOTOMETRIC_RGB,
        .compression = COMPRESSION_ADOBE_DEFLATE,
        .rows = PackRows(colour, [](Bytes &row, const Rgb &c, std::uint32_t) {
            // The extra 100 is under half of 257, so rounding to the nearest 8-bit value still
            // gives v. For 200 the sample is 51500, whose high byte alone would be 201, so simply
            // dropping the low byte fails. 255 gets no extra because 65535 is already the largest
            // sample.
            for (const std::uint8_t v : {c.r, c.g, c.b})
                Put16Native(row, static_cast<std::uint16_t>(v * 257 + (v < 255 ? 100 : 0)));
        })};
    cases.push_back({"TiffRgb16", MakeTiff({rgb16}), colour, "16-bit RGB"});

    // Unassociated alpha composited onto white, as PNG's is.
    const TiffPage rgba{
        .width = kW,
        .height = kH,
        .samplesPerPixel = 4,
        .photometric = PHOTOMETRIC_RGB,
        .unassociatedAlpha = true,
        .rows = PackRows(colour, [](Bytes &row, const Rgb &c, std::uint32_t x) {
            // Alpha grows from 0 in the left column to 252 in the right one. The expected picture
            // below repeats x * 7, so the two must stay equal.
            row.insert(row.end(), {c.r, c.g, c.b, static_cast<std::uint8_t>(x * 7)});
        })};
    cases.push_back({"TiffRgbaOnWhite", MakeTiff({rgba}),
                     MakePicture(kW, kH, false,
                                 [&](std::uint32_t x, std::uint32_t y) {
                                     const Rgb c = colour.at(x, y);
                                     const unsigned a = x * 7;
                                     auto on = [&](unsigned v) {
                                         return static_cast<std::uint8_t>(
                                             (v * a + 255 * (255 - a) + 127) / 255);
                                     };
                                     return Rgb{on(c.r), on(c.g), on(c.b)};
                                 }),
                     "8-bit RGBA"});

    const TiffPage grey8{.width = kW,
                         .height = kH,
                         .compression = COMPRESSION_LZW,
                         .tileSize = 16,
                         .rows = PackRows(grey, [](Bytes &row, const Rgb &c, std::uint32_t) {
                             row.push_back(c.r);
                         })};
    cases.push_back({"TiffGrey8Tiled", MakeTiff({grey8}), grey, "8-bit grey tiled"});
    // The copy keeps LZW but drops the tiles, so it is stored in strips. The samples are inverted
    // along with the photometric tag, so 200 is stored as 55 and the expected picture stays the
    // same.
    TiffPage inverted = grey8;
    inverted.photometric = PHOTOMETRIC_MINISWHITE;
    inverted.tileSize = 0;
    inverted.rows = PackRows(grey, [](Bytes &row, const Rgb &c, std::uint32_t) {
        row.push_back(static_cast<std::uint8_t>(255 - c.r));
    });
    cases.push_back({"TiffGrey8MinIsWhite", MakeTiff({inverted}), grey, "8-bit grey"});

    // Bilevel pages: 0 is white in fax images, black otherwise.
    const struct {
        const char *name;
        std::uint16_t compression;
        std::uint16_t photometric;
        const char *says;
    } bilevel[] = {{"G3", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, "CCITT G3 bilevel"},
                   {"G4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, "CCITT G4 bilevel"},
                   {"PackBits", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, "PackBits bilevel"}};
    // The polarity passed to BitRows follows the photometric tag: 1 is black for the two fax
    // codecs and white for PackBits. All three files therefore hold the same picture.
    for (const auto &b : bilevel) {
        const TiffPage page{.width = kW,
                            .height = kH,
                            .bitsPerSample = 1,
                            .photometric = b.photometric,
                            .compression = b.compression,
                            .rows = BitRows(bits, b.photometric == PHOTOMETRIC_MINISWHITE)};
        cases.push_back({std::string("TiffBilevel") + b.name, MakeTiff({page}), bits,
                         std::string("TIFF ") + b.says});
    }

    // Palettes: a colour one, a grey one (which stays grey) and 4-bit.
    std::vector<Rgb> palette(256);
    for (unsigned i = 0; i < 256; ++i) {
        // Red is the index itself, so no two entries are alike and a wrong lookup always changes
        // the colour. Blue wraps at 256: entry 60 gets 300 - 256 = 44.
        palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                      static_cast<std::uint8_t>(i * 5)};
    }
    // Shared by the stored indices and the expected pictures, so the two cannot drift apart. The
    // mask keeps the index within the palette: x = 36, y = 18 gives 990 & 0xFF = 222.
    auto indexOf = [](std::uint32_t x, std::uint32_t y) { return (x * 13 + y * 29) & 0xFF; };
    const Picture indexed = MakePicture(
        kW, kH, false, [&](std::uint32_t x, std::uint32_t y) { return palette[indexOf(x, y)]; });
    TiffPage pal8{.width = kW,
                  .height = kH,
                  .photometric = PHOTOMETRIC_PALETTE,
                  .compression = COMPRESSION_PACKBITS,
                  .palette = palette};
    // The rows hold indices rather than colours and depend on y, which PackRows does not pass on,
    // so they are filled by hand.
    for (std::uint32_t y = 0; y < kH; ++y) {
        pal8.rows.emplace_back();
        for (std::uint32_t x = 0; x < kW; ++x)
            pal8.rows.back().push_back(static_cast<std::uint8_t>(indexOf(x, y)));
    }
    cases.push_back({"TiffPalette8", MakeTiff({pal8}), indexed, "8-bit palette"});
    // The indices stay and only the palette changes, to a reversed grey ramp. Index 222 must come
    // out as 33, so a reader that passes the index through as the grey level fails.
    TiffPage greyPal = pal8;
    for (unsigned i = 0; i < 256; ++i)
        greyPal.palette[i] = Grey(static_cast<std::uint8_t>(255 - i));
    cases.push_back({"TiffGreyPalette", MakeTiff({greyPal}),
                     MakePicture(kW, kH, true,
                                 [&](std::uint32_t x, std::uint32_t y) {
                                     return Grey(static_cast<std::uint8_t>(255 - indexOf(x, y)));
                                 }),
                     "8-bit palette"});
    TiffPage pal4{.width = kW,
                  .height = kH,
                  .bitsPerSample = 4,
                  .photometric = PHOTOMETRIC_PALETTE,
                  .palette = std::vector<Rgb>(palette.begin(), palette.begin() + 16)};
    for (std::uint32_t y = 0; y < kH; ++y) {
        // Two pixels share a byte, so 37 pixels need 19 bytes and the last low half stays 0. The
        // zero fill matters because the halves are ORed in.
        pal4.rows.emplace_back((kW + 1) / 2, 0);
        for (std::uint32_t x = 0; x < kW; ++x) {
            // Even columns go into the high half. In row 0 the first two indices are 0 and 13,
            // which makes the byte 0x0D. The mask with 15 keeps to the 16 palette entries given
            // and is repeated in the expected picture.
            pal4.rows.back()[x / 2] |=
                static_cast<std::uint8_t>((indexOf(x, y) & 15) << (x % 2 == 0 ? 4 : 0));
        }
    }
    cases.push_back(
        {"TiffPalette4", MakeTiff({pal4}),
         MakePicture(kW, kH, false,
                     [&](std::uint32_t x, std::uint32_t y) { return palette[indexOf(x, y) & 15]; }),
         "4-bit palette"});
    return cases;
}

// PNG to grey: straight from RGB rows, and from an interlaced RGBA picture
// composited onto white first.
std::vector<ReaderCase> PngCases() {
    const Picture colour = ColourPicture(kW, kH);
    PngLayout rgb{.width = kW, .height = kH, .colorType = PNG_COLOR_TYPE_RGB};
    rgb.rows = PackRows(colour, [](Bytes &row, const Rgb &c, std::uint32_t) {
        row.insert(row.end(), {c.r, c.g, c.b});
    });
    PngLayout rgba{.width = kW, .height = kH, .colorType = PNG_COLOR_TYPE_RGBA, .interlaced = true};
    rgba.rows = PackRows(colour, [](Bytes &row, const Rgb &c, std::uint32_t x) {
        // Alpha falls from 255 on the left to 75 on the right, so the first column is opaque and
        // the others need blending.
        row.insert(row.end(), {c.r, c.g, c.b, static_cast<std::uint8_t>(255 - x * 5)});
    });
    const Picture onWhite = MakePicture(kW, kH, false, [&](std::uint32_t x, std::uint32_t y) {
        const Rgb c = colour.at(x, y);
        const unsigned a = 255 - x * 5;
        auto on = [&](unsigned v) {
            return static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
        };
        return Rgb{on(c.r), on(c.g), on(c.b)};
    });
    // Grey is taken from the picture already blended and rounded to 8 bits. Taking luma first and
    // blending afterwards rounds at other points and can end up one level off.
    return {{"PngRgbAsGrey", MakePng(rgb), AsGrey(colour), "PNG 8-bit RGB as grey", true},
            {"PngRgbaInterlacedAsGrey", MakePng(rgba), AsGrey(onWhite), "RGBA interlaced as grey",
             true}};
}

}  // namespace

// The names become the test names, so each must be unique across all the builders and use only
// letters, digits and underscores, as GoogleTest requires.
std::vector<ReaderCase> AllReaderCases() {
    std::vector<ReaderCase> all;
    for (auto make : {PnmCases, BmpCases, PngCases, TiffCases}) {
        // The list returned by make() lives until the loop ends, so its elements can be moved out,
        // which saves copying the file bytes and pixels.
        for (ReaderCase &c : make())
            all.push_back(std::move(c));
    }
    return all;
}

}  // namespace rjtooltest
