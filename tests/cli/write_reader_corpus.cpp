// Writes the seed corpora of the readers' fuzz targets: every file of the
// readers' tests, and a few more that carry what those do not (density, ICC
// profiles, several pages, transparency), into DIR/corpus-bmp, corpus-pnm,
// corpus-png and corpus-tiff. scripts/make-reader-corpus.sh runs it into
// fuzz/.
//
//   cli_reader_corpus DIR

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image_files.h"
#include "reader_cases.h"

namespace rjtooltest {
namespace {

// Gathers named image files in memory, first the reader tests' cases and then the extras built
// here, and writes each into the folder of its format. The seed's name does double duty: its
// prefix picks the folder and the whole of it becomes the file name. Two seeds with the same name
// would therefore go to the same path.
struct Seed {
    std::string name;
    Bytes file;
};

// The prefix must sit at position 0, so "TiffTwoPages" gives "tiff". A name with none of the three
// prefixes falls through to "pnm", so a new format needs its own test here.
std::string KindOf(const std::string &name) {
    if (name.rfind("Bmp", 0) == 0) return "bmp";
    if (name.rfind("Png", 0) == 0) return "png";
    if (name.rfind("Tiff", 0) == 0) return "tiff";
    return "pnm";
}

// Layouts take rows already packed, so each byte count below follows from the width of 9 and the
// bits per pixel.
std::vector<Seed> Extras() {
    std::vector<Seed> seeds;
    const Picture colour = ColourPicture(9, 5);
    std::vector<Bytes> rgbRows(5);
    std::vector<Bytes> bgrRows(5);
    for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint32_t x = 0; x < 9; ++x) {
            const Rgb c = colour.at(x, y);
            rgbRows[y].insert(rgbRows[y].end(), {c.r, c.g, c.b});
            // The fourth byte fills the pixel to 32 bits, giving 9 * 4 = 36 bytes per row.
            bgrRows[y].insert(bgrRows[y].end(), {c.b, c.g, c.r, 0});
        }
    }
    const Bytes rgbProfile = IccProfile(300, "RGB ");

    BmpLayout v5{.headerSize = 124, .width = 9, .height = 5, .bitsPerPixel = 32};
    v5.rows = bgrRows;
    // 11811 per metre is 300 dpi (300 / 0.0254).
    v5.pixelsPerMetre = {11811, 11811};
    v5.iccProfile = rgbProfile;
    seeds.push_back({"BmpV5IccDensity", MakeBmp(v5)});
    // The negative height marks a BMP stored top row first.
    BmpLayout pal{.width = 9, .height = -5, .bitsPerPixel = 4, .palette = {{0, 0, 0}, {255, 0, 0}}};
    pal.colorsUsed = 2;
    // Nine 4-bit indices take 4.5 bytes, so the fifth byte's low half is filler; the row reads 0 1
    // 1 0 0 1 1 0 0.
    pal.rows.assign(5, Bytes{0x01, 0x10, 0x01, 0x10, 0x00});
    seeds.push_back({"BmpPalette4TopDown", MakeBmp(pal)});

    PngLayout rgb{.width = 9, .height = 5, .colorType = PNG_COLOR_TYPE_RGB, .rows = rgbRows};
    Bytes phys = {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1};  // 11811 per metre
    Bytes chunks = PngChunk("pHYs", phys);
    const Bytes iccp = IccpChunk(rgbProfile);
    chunks.insert(chunks.end(), iccp.begin(), iccp.end());
    seeds.push_back({"PngPhysIccp", WithPngChunks(MakePng(rgb), chunks)});
    // The alpha list is shorter than the palette: entry 0 is transparent, entry 1 about half, and
    // PNG treats entry 2, which has none, as opaque.
    PngLayout palette{.width = 9,
                      .height = 5,
                      .colorType = PNG_COLOR_TYPE_PALETTE,
                      .bitDepth = 2,
                      .interlaced = true,
                      .palette = {{0, 0, 0}, {9, 9, 9}, {200, 10, 10}},
                      .paletteAlpha = {0, 128}};
    palette.rows.assign(5, Bytes{0x1B, 0x6C, 0x40});
    seeds.push_back({"PngPalette2BitTrnsInterlaced", MakePng(palette)});
    // Grey of 1 and 16 bits, grey with alpha, 16-bit RGBA: the transforms
    // before the rows reach the raster.
    PngLayout grey1{.width = 9, .height = 5, .colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 1};
    grey1.rows.assign(5, Bytes{0xA5, 0x80});
    // For grey images tRNS holds one 16-bit big-endian sample, here 1, so the white pixels become
    // transparent.
    seeds.push_back({"PngGrey1BitTrns", WithPngChunks(MakePng(grey1), PngChunk("tRNS", {0, 1}))});
    PngLayout grey16{.width = 9, .height = 5, .colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 16};
    grey16.rows.assign(5, Bytes(18, 0x7F));
    seeds.push_back({"PngGrey16Bit", MakePng(grey16)});
    PngLayout greyAlpha{.width = 9, .height = 5, .colorType = PNG_COLOR_TYPE_GRAY_ALPHA};
    greyAlpha.rows.assign(5, Bytes(18, 0x40));
    seeds.push_back({"PngGreyAlpha", MakePng(greyAlpha)});
    PngLayout rgba16{.width = 9, .height = 5, .colorType = PNG_COLOR_TYPE_RGBA, .bitDepth = 16};
    // 9 pixels * 4 channels * 2 bytes = 72.
    rgba16.rows.assign(5, Bytes(72, 0x99));
    seeds.push_back({"PngRgba16Bit", MakePng(rgba16)});

    std::vector<TiffPage> pages;
    pages.push_back({.width = 9,
                     .height = 5,
                     .samplesPerPixel = 3,
                     .photometric = PHOTOMETRIC_RGB,
                     .compression = COMPRESSION_LZW,
                     .xResolution = 300,
                     .yResolution = 300,
                     .iccProfile = rgbProfile,
                     .rows = rgbRows});
    // CCITT Group 4 codes bilevel data, hence 1 bit per sample. 17 pixels need 3 bytes, with one
    // bit used in the last, and under MINISWHITE a set bit is black. 80 per centimetre is about
    // 203 dpi.
    pages.push_back({.width = 17,
                     .height = 3,
                     .bitsPerSample = 1,
                     .photometric = PHOTOMETRIC_MINISWHITE,
                     .compression = COMPRESSION_CCITTFAX4,
                     .xResolution = 80,
                     .yResolution = 80,
                     .resolutionUnit = RESUNIT_CENTIMETER,
                     .rows = std::vector<Bytes>(3, Bytes{0xF0, 0x0F, 0x80})});
    seeds.push_back({"TiffTwoPages", MakeTiff(pages)});
    return seeds;
}

}  // namespace
}  // namespace rjtooltest

int main(int argc, char **argv) {
    using namespace rjtooltest;
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: cli_reader_corpus DIR\n");
        return 2;
    }
    std::vector<Seed> seeds;
    for (ReaderCase &c : AllReaderCases())
        seeds.push_back({c.name, std::move(c.file)});
    // The range-for keeps the returned vector alive until the loop ends, so moving out of its
    // elements is valid.
    for (Seed &s : Extras())
        seeds.push_back(std::move(s));
    // Nothing clears the folders first, so the file of a renamed or dropped seed stays from an
    // earlier run.
    for (const Seed &s : seeds) {
        const std::filesystem::path dir =
            std::filesystem::path(argv[1]) / ("corpus-" + KindOf(s.name));
        // Existing folders are no error, so repeating this for every seed is harmless; a real
        // failure throws and, uncaught, ends the program.
        std::filesystem::create_directories(dir);
        WriteFile((dir / s.name).string(), s.file);
    }
    (void)std::printf("%zu seeds written under %s\n", seeds.size(), argv[1]);
    return 0;
}
