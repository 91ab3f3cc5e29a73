// The command on every kind of input it reads: its JPEG must be byte for
// byte the one a direct library call makes from the same pixels, and it
// must say whether it used the file's rows in place.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

// At 24 bits a row is 13 * 3 = 39 bytes, which a BMP pads to 40. At 4 bits it is six and a half
// bytes, so the last byte is only half used.
constexpr std::uint32_t kW = 13;  // odd: rows need padding, MCUs are cut
constexpr std::uint32_t kH = 11;

// One input file and what must come of it. The base name has to be "a", because the first test
// below looks for the output as a.jpg.
struct FormatCase {
    std::string name;
    std::string fileName;
    Bytes file;
    Picture expected;  // what the library must be given
    bool direct;       // the BMP rows go to the encoder as they are stored
};

// Adding half of max rounds to the nearest value: 16 of 31 gives (4080 + 15) / 31 = 132, where
// plain division would give 131. v must not exceed max, or the cast would cut the result. Even
// 65535 * 255 fits in 32 bits.
std::uint8_t Scale(std::uint32_t v, std::uint32_t max) {
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// 5-bit channels of the colour picture.
struct Rgb5 {
    std::uint32_t r, g, b;
};
// The row writers and the expected pictures both take their samples from here, so the two sides
// cannot drift apart. Dropping three bits leaves 0 to 31 in each channel.
Rgb5 FiveBit(std::uint32_t x, std::uint32_t y) {
    const Rgb c = ColourPicture(kW, kH).at(x, y);
    return {static_cast<std::uint32_t>(c.r >> 3), static_cast<std::uint32_t>(c.g >> 3),
            static_cast<std::uint32_t>(c.b >> 3)};
}

std::vector<Bytes> Rows(std::uint32_t w, std::uint32_t h,
                        const std::function<void(Bytes &, std::uint32_t, std::uint32_t)> &put) {
    // Rows start empty and put appends one pixel to them, x rising, so a callback must add its
    // bytes at the end. No padding is added here.
    std::vector<Bytes> rows(h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
            put(rows[y], x, y);
    }
    return rows;
}

// Packs palette indices of bits each, leftmost pixel in the high bits.
std::vector<Bytes> IndexRows(std::uint32_t w, std::uint32_t h, unsigned bits,
                             const std::function<unsigned(std::uint32_t, std::uint32_t)> &index) {
    std::vector<Bytes> rows(h);
    for (std::uint32_t y = 0; y < h; ++y) {
        // The size is rounded up to whole bytes: 13 pixels of 4 bits take (52 + 7) / 8 = 7. The
        // zero fill matters because the pixels are ORed in, and it leaves the unused bits at the
        // end clear.
        rows[y].assign((w * bits + 7) / 8, 0);
        for (std::uint32_t x = 0; x < w; ++x) {
            // This holds for 1, 2, 4 and 8 bits, where no pixel crosses a byte. With 4 bits pixel
            // 0 is shifted by 4 and pixel 1 by 0; with 1 bit pixel 9 goes into byte 1, shifted by
            // 6.
            const unsigned shift = 8 - bits - (x * bits) % 8;
            // index must stay below 2 to the power of bits, or it would spill into the
            // neighbouring pixel.
            rows[y][x * bits / 8] |= static_cast<std::uint8_t>(index(x, y) << shift);
        }
    }
    return rows;
}

// No entry has equal red, green and blue, so pictures made from this palette are colour
// throughout. Entry 0 is 0, 255, 0 and entry 15 is 240, 120, 131.
std::vector<Rgb> SixteenColours() {
    std::vector<Rgb> palette;
    for (unsigned i = 0; i < 16; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i * 16),
                           static_cast<std::uint8_t>(255 - i * 9),
                           static_cast<std::uint8_t>((i * 77) & 0xFF)});
    }
    return palette;
}

std::vector<FormatCase> BmpCases() {
    std::vector<FormatCase> cases;
    const Picture colour = ColourPicture(kW, kH);
    const Picture grey = GreyPicture(kW, kH);
    // BMP stores blue first.
    auto bgr = [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
        const Rgb c = colour.at(x, y);
        row.insert(row.end(), {c.b, c.g, c.r});
    };

    // One layout is altered step by step for the next cases, so each inherits what the one before
    // left set. The rows stay the same, and so does the expected picture.
    BmpLayout s{.width = kW, .height = kH, .bitsPerPixel = 24, .rows = Rows(kW, kH, bgr)};
    cases.push_back({"Bmp24BottomUp", "a.bmp", MakeBmp(s), colour, true});
    // A negative height in a BMP header says that the top row is stored first.
    s.height = -static_cast<std::int32_t>(kH);
    cases.push_back({"Bmp24TopDown", "a.bmp", MakeBmp(s), colour, true});
    // The height has to be positive again before the 12-byte header is reached, since its sizes
    // are unsigned 16-bit numbers and cannot say top-down.
    s.height = kH;
    s.headerSize = 124;
    cases.push_back({"Bmp24V5Header", "a.bmp", MakeBmp(s), colour, true});
    s.headerSize = 12;
    cases.push_back({"Bmp24CoreHeader", "a.bmp", MakeBmp(s), colour, true});

    BmpLayout s32{.width = kW, .height = kH, .bitsPerPixel = 32};
    s32.rows = Rows(kW, kH, [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
        const Rgb c = colour.at(x, y);
        row.insert(row.end(), {c.b, c.g, c.r, 0xA7});  // the fourth byte is not colour
    });
    cases.push_back({"Bmp32", "a.bmp", MakeBmp(s32), colour, true});
    // Compression 3 means that the channel masks are given in the file. The first set describes
    // the order a plain 32-bit BMP already has, so the rows above are kept.
    s32.compression = 3;
    s32.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    cases.push_back({"Bmp32BitFieldsBgrx", "a.bmp", MakeBmp(s32), colour, true});
    // Masks and rows change together: with red in the lowest byte of the little-endian pixel, red
    // is now stored first.
    s32.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
    s32.rows = Rows(kW, kH, [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
        const Rgb c = colour.at(x, y);
        row.insert(row.end(), {c.r, c.g, c.b, 0x3C});
    });
    cases.push_back({"Bmp32BitFieldsRgbx", "a.bmp", MakeBmp(s32), colour, true});

    // Ten bits a channel: converted, each field scaled to 0..255.
    BmpLayout s10{.width = kW,
                  .height = kH,
                  .bitsPerPixel = 32,
                  .compression = 3,
                  .masks = {0x3FF00000, 0x000FFC00, 0x000003FF}};
    s10.rows = Rows(kW, kH, [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
        const Rgb c = colour.at(x, y);
        // Each channel gets different low bits, which a correct reader must take into account. The
        // largest sum, 255 * 4 + 3 = 1023, just fills ten bits, so no field runs into the next.
        const std::uint32_t v = (std::uint32_t{c.r} * 4 + 1) << 20 |
                                (std::uint32_t{c.g} * 4 + 2) << 10 | (std::uint32_t{c.b} * 4 + 3);
        row.insert(row.end(),
                   {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                    static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
    });
    cases.push_back({"Bmp32TenBitFields", "a.bmp", MakeBmp(s10),
                     MakePicture(kW, kH, false,
                                 [&](std::uint32_t x, std::uint32_t y) {
                                     // The low bits can change the result: a blue of 0 is stored
                                     // as 3 and becomes (765 + 511) / 1023 = 1, where keeping only
                                     // the top eight bits would give 0.
                                     const Rgb c = colour.at(x, y);
                                     return Rgb{Scale(c.r * 4u + 1, 1023),
                                                Scale(c.g * 4u + 2, 1023),
                                                Scale(c.b * 4u + 3, 1023)};
                                 }),
                     false});

    // 16 bits 5-5-5: converted to 24-bit full range (v << 3 | v >> 2, so 31
    // is white), not handed to the library, whose shift would stop at 248.
    auto fullRange = [](std::uint32_t v) { return static_cast<std::uint8_t>(v << 3 | v >> 2); };
    const Picture fiveBit = MakePicture(kW, kH, false, [&](std::uint32_t x, std::uint32_t y) {
        const Rgb5 c = FiveBit(x, y);
        return Rgb{fullRange(c.r), fullRange(c.g), fullRange(c.b)};
    });
    auto word555 = [](Bytes &row, std::uint32_t x, std::uint32_t y) {
        const Rgb5 c = FiveBit(x, y);
        const std::uint32_t v = 0x8000 | c.r << 10 | c.g << 5 | c.b;  // bit 15 is ignored
        row.insert(row.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    };
    // Without masks a 16-bit BMP is 5-5-5. The next case states the same layout through masks and
    // keeps both rows and expected picture.
    BmpLayout s16{.width = kW, .height = kH, .bitsPerPixel = 16, .rows = Rows(kW, kH, word555)};
    cases.push_back({"Bmp16", "a.bmp", MakeBmp(s16), fiveBit, false});
    s16.compression = 3;
    s16.masks = {0x7C00, 0x03E0, 0x001F};
    cases.push_back({"Bmp16BitFields555", "a.bmp", MakeBmp(s16), fiveBit, false});
    s16.height = -static_cast<std::int32_t>(kH);
    cases.push_back({"Bmp16TopDown", "a.bmp", MakeBmp(s16), fiveBit, false});

    // 5-6-5 is not: converted to 24-bit with each field scaled to 0..255.
    auto word565 = [](Bytes &row, std::uint32_t x, std::uint32_t y) {
        const Rgb5 c = FiveBit(x, y);
        // Odd columns set the sixth green bit, so a reader that drops it is caught. A five-bit
        // green of 31 becomes 62 or 63 of 63, which scales to 251 or 255.
        const std::uint32_t g6 = c.g * 2 + (x & 1);
        const std::uint32_t v = c.r << 11 | g6 << 5 | c.b;
        row.insert(row.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    };
    // The x & 1 here has to match the one in word565, or the expected greens would differ from
    // those stored.
    const Picture from565 = MakePicture(kW, kH, false, [](std::uint32_t x, std::uint32_t y) {
        const Rgb5 c = FiveBit(x, y);
        return Rgb{Scale(c.r, 31), Scale(c.g * 2 + (x & 1), 63), Scale(c.b, 31)};
    });
    BmpLayout s565{.width = kW,
                   .height = kH,
                   .bitsPerPixel = 16,
                   .compression = 3,
                   .masks = {0xF800, 0x07E0, 0x001F},
                   .rows = Rows(kW, kH, word565)};
    cases.push_back({"Bmp16BitFields565", "a.bmp", MakeBmp(s565), from565, false});
    s565.headerSize = 108;  // masks inside a V4 header
    cases.push_back({"Bmp16V4Header565", "a.bmp", MakeBmp(s565), from565, false});

    // 8 bits with the grey ramp as palette: the library's grey format.
    std::vector<Rgb> ramp;
    // Entry i is grey level i, so the stored indices already are the grey samples and the rows can
    // go to the encoder unchanged.
    for (unsigned i = 0; i < 256; ++i) {
        ramp.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                        static_cast<std::uint8_t>(i)});
    }
    BmpLayout s8{.width = kW, .height = kH, .bitsPerPixel = 8, .palette = ramp};
    s8.rows = Rows(kW, kH, [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
        row.push_back(grey.at(x, y).g);
    });
    cases.push_back({"Bmp8GreyRamp", "a.bmp", MakeBmp(s8), grey, true});
    s8.height = -static_cast<std::int32_t>(kH);
    cases.push_back({"Bmp8GreyRampTopDown", "a.bmp", MakeBmp(s8), grey, true});

    // Another order of greys: still a grey image, through the palette.
    std::vector<Rgb> inverted;
    // The rows of the ramp case are used again and only the palette differs: index 10 now means
    // level 245. A reader that passed the indices on as grey would produce the negative of the
    // expected picture.
    for (unsigned i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(255 - i);
        inverted.push_back({v, v, v});
    }
    BmpLayout sInv{
        .width = kW, .height = kH, .bitsPerPixel = 8, .palette = inverted, .rows = s8.rows};
    cases.push_back({"Bmp8InvertedGreyPalette", "a.bmp", MakeBmp(sInv),
                     MakePicture(kW, kH, true,
                                 [&](std::uint32_t x, std::uint32_t y) {
                                     const auto v =
                                         static_cast<std::uint8_t>(255 - grey.at(x, y).g);
                                     return Rgb{v, v, v};
                                 }),
                     false});

    // Colour palettes: expanded to 24-bit.
    const std::vector<Rgb> sixteen = SixteenColours();
    // The file's rows and the expected picture share this formula. Pixel (4, 2) has index (12 +
    // 10) % 16 = 6, and neighbours in a row always differ, so a shift by one pixel shows.
    auto index16 = [](std::uint32_t x, std::uint32_t y) { return (x * 3 + y * 5) % 16; };
    const Picture paletted = MakePicture(
        kW, kH, false, [&](std::uint32_t x, std::uint32_t y) { return sixteen[index16(x, y)]; });
    // The palette is shorter than the 256 entries that 8 bits allow, so the header must give its
    // length for the pixels to be found.
    BmpLayout sPal{.width = kW,
                   .height = kH,
                   .bitsPerPixel = 8,
                   .palette = sixteen,
                   .colorsUsed = 16,
                   .rows = IndexRows(kW, kH, 8, index16)};
    cases.push_back({"Bmp8ColourPalette", "a.bmp", MakeBmp(sPal), paletted, false});
    // The 12-byte header has no field for the number of colours, so the palette has to be filled
    // up to 256 entries. No index goes above 15, so the added entries are never shown.
    sPal.headerSize = 12;  // three-byte palette entries
    sPal.colorsUsed = 0;
    std::vector<Rgb> full = sixteen;
    full.resize(256);
    sPal.palette = full;
    cases.push_back({"Bmp8CoreHeaderPalette", "a.bmp", MakeBmp(sPal), paletted, false});
    BmpLayout s4{.width = kW,
                 .height = kH,
                 .bitsPerPixel = 4,
                 .palette = sixteen,
                 .rows = IndexRows(kW, kH, 4, index16)};
    cases.push_back({"Bmp4Palette", "a.bmp", MakeBmp(s4), paletted, false});

    // Dividing y by 2 makes pairs of rows alike, while the columns repeat every three pixels and
    // so do not line up with the byte boundaries.
    auto bit = [](std::uint32_t x, std::uint32_t y) { return (x + y / 2) % 3 == 0 ? 1u : 0u; };
    BmpLayout s1{.width = kW,
                 .height = kH,
                 .bitsPerPixel = 1,
                 .palette = {{0, 0, 0}, {255, 255, 255}},
                 .rows = IndexRows(kW, kH, 1, bit)};
    // Both palette entries are grey, so a grey picture is expected here and not a 24-bit one.
    cases.push_back({"Bmp1BlackAndWhite", "a.bmp", MakeBmp(s1),
                     MakePicture(kW, kH, true,
                                 [&](std::uint32_t x, std::uint32_t y) {
                                     const auto v = static_cast<std::uint8_t>(bit(x, y) * 255);
                                     return Rgb{v, v, v};
                                 }),
                     false});
    return cases;
}

std::vector<FormatCase> PnmCases() {
    std::vector<FormatCase> cases;
    const Picture colour = ColourPicture(kW, kH);
    const Picture grey = GreyPicture(kW, kH);
    const std::string size = std::to_string(kW) + " " + std::to_string(kH);
    Bytes rgb;
    Bytes luma;
    Bytes wide;
    Bytes four;
    // One pass fills the sample data of all four files, top row first and without padding, as the
    // binary PNM formats store it.
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            const Rgb c = colour.at(x, y);
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
            luma.push_back(grey.at(x, y).g);
            for (std::uint8_t v : {c.r, c.g, c.b}) {
                // v * 257 is the exact 16-bit form of v, and the extra 77 is too small to change
                // the rounded result: 100 becomes 25777 and scales back to 100. Only values below
                // 128 get it, since 255 * 257 is already 65535.
                const std::uint32_t w = v * 257u + (v < 128 ? 77 : 0);
                // Samples above 255 are stored in two bytes, high byte first.
                wide.insert(wide.end(),
                            {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)});
            }
            four.push_back(static_cast<std::uint8_t>((x + y) % 16));
        }
    }
    cases.push_back({"Ppm", "a.ppm", MakePnm("P6\n" + size + "\n255\n", rgb), colour, false});
    // The header mixes comments, newlines and spaces, which the format allows. One whitespace
    // character ends it, and the next byte is already a pixel.
    cases.push_back({"PgmWithComments", "a.pgm",
                     MakePnm("P5 # made by hand\n" + std::to_string(kW) + "\n# more\n" +
                                 std::to_string(kH) + " 255\n",
                             luma),
                     grey, false});
    cases.push_back({"Ppm16Bit", "a.ppm", MakePnm("P6 " + size + " 65535\n", wide),
                     MakePicture(kW, kH, false,
                                 [&](std::uint32_t x, std::uint32_t y) {
                                     auto s = [](std::uint8_t v) {
                                         // This repeats the formula that filled wide, so both must
                                         // be changed together.
                                         return Scale(v * 257u + (v < 128 ? 77 : 0), 65535);
                                     };
                                     const Rgb c = colour.at(x, y);
                                     return Rgb{s(c.r), s(c.g), s(c.b)};
                                 }),
                     false});
    cases.push_back({"PgmMaxval15", "a.pgm", MakePnm("P5 " + size + " 15\n", four),
                     MakePicture(kW, kH, true,
                                 [](std::uint32_t x, std::uint32_t y) {
                                     // With a maximum of 15 each step is worth 17, so a stored 7
                                     // must come out as 119.
                                     const std::uint8_t v = Scale((x + y) % 16, 15);
                                     return Rgb{v, v, v};
                                 }),
                     false});
    return cases;
}

// Paper under a pixel of coverage alpha.
std::uint8_t OnWhite(unsigned value, unsigned alpha) {
    // Adding 127 before the division rounds to nearest. Alpha 255 gives the value itself and alpha
    // 0 gives 255, while a value of 100 at alpha 51 gives (5100 + 52020 + 127) / 255 = 224.
    return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

std::vector<FormatCase> PngCases() {
    std::vector<FormatCase> cases;
    const Picture colour = ColourPicture(kW, kH);
    const Picture grey = GreyPicture(kW, kH);
    auto alphaAt = [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>((x * 40 + y * 17) % 256);
    };
    // 16-bit samples that round, rather than truncate, to the 8-bit value.
    auto wide = [](std::uint8_t v) {
        // Taking only the high byte would be wrong for some values: 180 is stored as 46360, whose
        // high byte is 181, though 46360 / 257 rounds to 180. From 200 up the offset is negative,
        // which keeps 255 within 16 bits, at 65445.
        return v * 257u + (v < 200 ? 100u : 0u) - (v >= 200 ? 90u : 0u);
    };
    // PNG stores 16-bit samples high byte first.
    auto put16 = [](Bytes &row, std::uint32_t v) {
        row.insert(row.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    };

    // The fields are given by position here: size, colour type, bit depth, interlacing, palette,
    // palette alpha and rows. None of the PNG cases is expected to use rows in place.
    PngLayout rgb{kW,
                  kH,
                  PNG_COLOR_TYPE_RGB,
                  8,
                  false,
                  {},
                  {},
                  Rows(kW, kH, [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
                      const Rgb c = colour.at(x, y);
                      row.insert(row.end(), {c.r, c.g, c.b});
                  })};
    cases.push_back({"PngRgb", "a.png", MakePng(rgb), colour, false});
    // Interlacing changes only the order in which pixels are stored, so the expected picture is
    // the same.
    rgb.interlaced = true;
    cases.push_back({"PngRgbInterlaced", "a.png", MakePng(rgb), colour, false});

    PngLayout g8{kW,
                 kH,
                 PNG_COLOR_TYPE_GRAY,
                 8,
                 false,
                 {},
                 {},
                 Rows(kW, kH, [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
                     row.push_back(grey.at(x, y).g);
                 })};
    cases.push_back({"PngGrey", "a.png", MakePng(g8), grey, false});

    auto bit = [](std::uint32_t x, std::uint32_t y) { return (x * y + x) % 3 == 0 ? 1u : 0u; };
    PngLayout g1{kW, kH, PNG_COLOR_TYPE_GRAY, 1, false, {}, {}, IndexRows(kW, kH, 1, bit)};
    cases.push_back({"PngGrey1Bit", "a.png", MakePng(g1),
                     MakePicture(kW, kH, true,
                                 [&](std::uint32_t x, std::uint32_t y) {
                                     // One-bit grey has the levels 0 and 1, which must be spread
                                     // to 0 and 255.
                                     const auto v = static_cast<std::uint8_t>(bit(x, y) * 255);
                                     return Rgb{v, v, v};
                                 }),
                     false});

    PngLayout g16{kW,
                  kH,
                  PNG_COLOR_TYPE_GRAY,
                  16,
                  false,
                  {},
                  {},
                  Rows(kW, kH, [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
                      put16(row, wide(grey.at(x, y).g));
                  })};
    cases.push_back({"PngGrey16Bit", "a.png", MakePng(g16), grey, false});

    PngLayout rgb16{kW,
                    kH,
                    PNG_COLOR_TYPE_RGB,
                    16,
                    false,
                    {},
                    {},
                    Rows(kW, kH, [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
                        const Rgb c = colour.at(x, y);
                        for (std::uint8_t v : {c.r, c.g, c.b})
                            put16(row, wide(v));
                    })};
    cases.push_back({"PngRgb16Bit", "a.png", MakePng(rgb16), colour, false});

    const std::vector<Rgb> sixteen = SixteenColours();
    auto index16 = [](std::uint32_t x, std::uint32_t y) { return (x * 7 + y) % 16; };
    PngLayout pal{kW,      kH, PNG_COLOR_TYPE_PALETTE,       4, false,
                  sixteen, {}, IndexRows(kW, kH, 4, index16)};
    cases.push_back(
        {"PngPalette", "a.png", MakePng(pal),
         MakePicture(kW, kH, false,
                     [&](std::uint32_t x, std::uint32_t y) { return sixteen[index16(x, y)]; }),
         false});
    // The alpha rises by 17 an entry, from 0 to 255, so the picture runs through fully clear,
    // partly covered and opaque colours. Index 0 must come out as plain white whatever its palette
    // colour.
    std::vector<std::uint8_t> trns;
    for (unsigned i = 0; i < 16; ++i)
        trns.push_back(static_cast<std::uint8_t>(i * 17));
    pal.paletteAlpha = trns;
    cases.push_back(
        {"PngPaletteTransparent", "a.png", MakePng(pal),
         MakePicture(
             kW, kH, false,
             [&](std::uint32_t x, std::uint32_t y) {
                 // Colour and alpha are looked up with the same index before blending, as the
                 // alpha belongs to the palette entry and not to the pixel.
                 const unsigned i = index16(x, y);
                 const Rgb c = sixteen[i];
                 return Rgb{OnWhite(c.r, trns[i]), OnWhite(c.g, trns[i]), OnWhite(c.b, trns[i])};
             }),
         false});

    // The levels are not evenly spaced, so the palette has to be consulted: index 1 means 90,
    // while a two-bit grey sample of 1 would mean 85.
    PngLayout greyPal{
        kW,
        kH,
        PNG_COLOR_TYPE_PALETTE,
        2,
        false,
        {{0, 0, 0}, {90, 90, 90}, {180, 180, 180}, {255, 255, 255}},
        {},
        IndexRows(kW, kH, 2, [](std::uint32_t x, std::uint32_t y) { return (x + 2 * y) % 4; })};
    cases.push_back({"PngGreyPalette", "a.png", MakePng(greyPal),
                     MakePicture(kW, kH, true,
                                 [](std::uint32_t x, std::uint32_t y) {
                                     static constexpr std::uint8_t kLevels[4] = {0, 90, 180, 255};
                                     const std::uint8_t v = kLevels[(x + 2 * y) % 4];
                                     return Rgb{v, v, v};
                                 }),
                     false});

    // Three cases share this picture: the plain, the interlaced and the 16-bit RGBA file.
    const Picture rgbaOnWhite = MakePicture(kW, kH, false, [&](std::uint32_t x, std::uint32_t y) {
        const Rgb c = colour.at(x, y);
        const unsigned a = alphaAt(x, y);
        return Rgb{OnWhite(c.r, a), OnWhite(c.g, a), OnWhite(c.b, a)};
    });
    PngLayout rgba{kW,
                   kH,
                   PNG_COLOR_TYPE_RGBA,
                   8,
                   false,
                   {},
                   {},
                   Rows(kW, kH, [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
                       const Rgb c = colour.at(x, y);
                       row.insert(row.end(), {c.r, c.g, c.b, alphaAt(x, y)});
                   })};
    cases.push_back({"PngRgbaOnWhite", "a.png", MakePng(rgba), rgbaOnWhite, false});
    rgba.interlaced = true;
    cases.push_back({"PngRgbaInterlaced", "a.png", MakePng(rgba), rgbaOnWhite, false});

    PngLayout rgba16{kW,
                     kH,
                     PNG_COLOR_TYPE_RGBA,
                     16,
                     false,
                     {},
                     {},
                     Rows(kW, kH, [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
                         const Rgb c = colour.at(x, y);
                         // Alpha is widened like the colours. The picture expected is still the
                         // 8-bit one, so the result must equal rounding each sample to eight bits
                         // first and blending afterwards.
                         for (std::uint8_t v : {c.r, c.g, c.b, alphaAt(x, y)})
                             put16(row, wide(v));
                     })};
    cases.push_back({"PngRgba16Bit", "a.png", MakePng(rgba16), rgbaOnWhite, false});

    PngLayout ga{kW,
                 kH,
                 PNG_COLOR_TYPE_GRAY_ALPHA,
                 8,
                 false,
                 {},
                 {},
                 Rows(kW, kH, [&](Bytes &row, std::uint32_t x, std::uint32_t y) {
                     row.insert(row.end(), {grey.at(x, y).g, alphaAt(x, y)});
                 })};
    cases.push_back({"PngGreyAlpha", "a.png", MakePng(ga),
                     MakePicture(kW, kH, true,
                                 [&](std::uint32_t x, std::uint32_t y) {
                                     // Blending grey with white leaves it grey, so no colour
                                     // picture may come of the alpha channel.
                                     const std::uint8_t v = OnWhite(grey.at(x, y).g, alphaAt(x, y));
                                     return Rgb{v, v, v};
                                 }),
                     false});
    return cases;
}

std::vector<FormatCase> AllCases() {
    std::vector<FormatCase> all = BmpCases();
    for (auto *more : {&PnmCases, &PngCases}) {
        // The vector returned by more() lives until its loop ends, so its elements can be moved
        // out, which saves copying the file bytes and pictures.
        for (FormatCase &c : more())
            all.push_back(std::move(c));
    }
    return all;
}

// Failure messages name the case rather than dump its bytes.
void PrintTo(const FormatCase &c, std::ostream *out) {
    *out << c.name;
}

// GoogleTest wants these names unique and made of letters, digits and underscores, so a new case
// needs a name that keeps to that.
std::string CaseName(const ::testing::TestParamInfo<FormatCase> &c) {
    return c.param.name;
}

class CommandFormats : public ::testing::TestWithParam<FormatCase> {};

// No output name or encoder setting is given, so this covers the defaults: a.jpg beside the input,
// with the same bytes as EncodeDirect makes when called without settings.
TEST_P(CommandFormats, WritesTheJpegOfADirectLibraryCall) {
    const FormatCase &c = GetParam();
    const ScratchDir dir;
    const std::string input = dir / c.fileName;
    WriteFile(input, c.file);

    const RunResult run = RunTool({"-v", input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string output = dir / "a.jpg";
    EXPECT_EQ(ReadFile(output), EncodeDirect(c.expected));
    // The -v report is what shows the path taken, since the JPEG has to be the same either way.
    EXPECT_NE(run.out.find(c.direct ? "rows used in place" : "(converted)"), std::string::npos)
        << run.out;
    std::vector<std::string> files{"a.jpg", c.fileName};
    // The order depends on the input: a.bmp sorts before a.jpg, a.pgm after it. Comparing the
    // whole listing also shows that no other file is left in the directory.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dir.List(), files);
}

TEST_P(CommandFormats, HonoursQualityAndSubsampling) {
    const FormatCase &c = GetParam();
    const ScratchDir dir;
    const std::string input = dir / c.fileName;
    WriteFile(input, c.file);
    // One setting is given in the long form and one in the short, and -o names the output. The
    // direct call gets the same settings, with 1 for 422.
    const RunResult run = RunTool({"--quality=93", "-s", "422", "-o", dir / "out.jpg", input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "out.jpg"), EncodeDirect(c.expected, 93, 1));
}

// A case added to any of the three lists is run through both tests above without further changes.
INSTANTIATE_TEST_SUITE_P(Inputs, CommandFormats, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace rjtooltest
