// TIFF as users have it: the kinds libtiff converts to RGBA (CMYK, YCbCr,
// Lab, planes stored separately), the Orientation tag, and floating-point
// samples refused by name. The files are written here with libtiff itself.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

// Exit status the refusal test below expects when the tool turns an input down.
constexpr int kExitInput = 1;

// A TIFF at path: set sets the tags, then rows(y, sample) gives each row of
// each plane (sample is 0 for interleaved rows).
void WriteTiff(const std::string &path, const std::function<void(TIFF *)> &set,
               std::uint32_t height, std::uint16_t planes,
               const std::function<Bytes(std::uint32_t, std::uint16_t)> &rows) {
    // ASSERT_* needs a function returning void and leaves only that function, so after a failure
    // here the calling test still goes on to its next statement.
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    set(tif);
    // One whole plane after another, and rows upwards inside it: libtiff compresses a strip as its
    // rows arrive, so LZW rows cannot be written out of order.
    for (std::uint16_t s = 0; s < planes; ++s) {
        for (std::uint32_t y = 0; y < height; ++y) {
            // Not const, because TIFFWriteScanline takes a pointer to writable memory. It also
            // takes no length: the row must hold a full scanline as the tags describe it, for
            // instance 37 x 4 = 148 bytes for the CMYK picture and 37 for one separate plane.
            Bytes row = rows(y, s);
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, s), 1);
        }
    }
    // Closing writes the last strip and the directory; before this the file cannot be read as a
    // TIFF.
    TIFFClose(tif);
}

// Tags shared by the files here: 8-bit, interleaved, uncompressed. A test may set a tag again
// after this call, since the later value wins as long as no row has been written.
void SetBasics(TIFF *tif, std::uint32_t width, std::uint32_t height, std::uint16_t samples,
               std::uint16_t photometric) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Short strips make even small pictures span several: 21 rows give six, the last holding a
    // single row.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
}

// Pictures whose conversion by libtiff is exact: the JPEG must be the one
// of a direct library call on the expected pixels.
TEST(TiffKinds, CmykAndSeparatePlanesGiveTheirPicture) {
    // The odd width and height leave the JPEG's last blocks cut on both edges.
    const Picture picture = ColourPicture(37, 21);
    const ScratchDir dir;
    // CMYK with no black: each ink is 255 less its colour.
    WriteTiff(
        dir / "cmyk.tif",
        [&](TIFF *tif) {
            SetBasics(tif, 37, 21, 4, PHOTOMETRIC_SEPARATED);
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        },
        21, 1,
        [&](std::uint32_t y, std::uint16_t) {
            Bytes row;
            for (std::uint32_t x = 0; x < 37; ++x) {
                const Rgb c = picture.at(x, y);
                // With black 0, libtiff's product of inverted ink and inverted black returns the
                // colour without rounding: red 200 is stored as cyan 55 and comes back as 255 x
                // (255 - 55) / 255 = 200.
                row.insert(row.end(), {static_cast<std::uint8_t>(255 - c.r),
                                       static_cast<std::uint8_t>(255 - c.g),
                                       static_cast<std::uint8_t>(255 - c.b), 0});
            }
            return row;
        });
    WriteTiff(
        dir / "planes.tif",
        [&](TIFF *tif) {
            SetBasics(tif, 37, 21, 3, PHOTOMETRIC_RGB);
            // Replaces the interleaved layout from SetBasics, so WriteTiff asks for three planes
            // and each row carries one sample per pixel.
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        },
        21, 3,
        [&](std::uint32_t y, std::uint16_t s) {
            Bytes row;
            for (std::uint32_t x = 0; x < 37; ++x) {
                const Rgb c = picture.at(x, y);
                // The plane number picks the channel: 0 red, 1 green, 2 blue.
                row.push_back(s == 0 ? c.r : s == 1 ? c.g : c.b);
            }
            return row;
        });
    for (const std::string name : {"cmyk", "planes"}) {
        SCOPED_TRACE(name);
        const RunResult run = RunTool({"-v", dir / (name + ".tif")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(name == "cmyk" ? "CMYK" : "RGB in separate planes"),
                  std::string::npos)
            << run.out;
        // Byte equality is possible only because both conversions are exact; an error of one level
        // in a pixel could already change the coded data.
        EXPECT_EQ(ReadFile(dir / (name + ".jpg")), EncodeDirect(picture));
    }
}

// YCbCr and Lab go through libtiff's arithmetic: close to the picture.
TEST(TiffKinds, YCbCrAndLabAreConverted) {
    const Picture picture = ColourPicture(40, 24);
    const ScratchDir dir;
    WriteTiff(
        dir / "ycbcr.tif",
        [&](TIFF *tif) {
            SetBasics(tif, 40, 24, 3, PHOTOMETRIC_YCBCR);
            // One chroma pair per pixel, so a row is plain Y, Cb, Cr triples. Left unset, the tag
            // defaults to 2 x 2 subsampling, which packs the samples differently.
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        },
        24, 1,
        [&](std::uint32_t y, std::uint16_t) {
            Bytes row;
            for (std::uint32_t x = 0; x < 40; ++x) {
                const Rgb c = picture.at(x, y);
                const double luma = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
                auto clamp = [](double v) {
                    // Rounds to nearest and holds the range. Pure red needs it: its luma is
                    // 76.245, so Cr is 128 + 178.755 / 1.402 = 255.5, which is stored as 255.
                    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
                };
                row.insert(row.end(), {clamp(luma), clamp(128 + (c.b - luma) / 1.772),
                                       clamp(128 + (c.r - luma) / 1.402)});
            }
            return row;
        });
    // Lab with a = b = 0 is grey: L* 0 black, 100 white.
    WriteTiff(
        dir / "lab.tif", [&](TIFF *tif) { SetBasics(tif, 40, 24, 3, PHOTOMETRIC_CIELAB); }, 24, 1,
        [&](std::uint32_t, std::uint16_t) {
            Bytes row;
            for (std::uint32_t x = 0; x < 40; ++x)
                row.insert(row.end(), {static_cast<std::uint8_t>(x < 20 ? 0 : 255), 0, 0});
            return row;
        });
    // Top quality and full chroma keep the JPEG's own loss small, so that the comparison mostly
    // measures the colour conversion.
    RunResult run = RunTool({"-v", "-q", "100", "-s", "444", dir / "ycbcr.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("YCbCr"), std::string::npos) << run.out;
    // 30 dB corresponds to a root mean square error of about 8 levels in 255.
    EXPECT_GT(Psnr(DecodeJpeg(ReadFile(dir / "ycbcr.jpg")), picture), 30.0);

    run = RunTool({"-v", dir / "lab.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Lab"), std::string::npos) << run.out;
    const DecodedJpeg lab = DecodeJpeg(ReadFile(dir / "lab.jpg"));
    // The offsets below count three bytes per pixel, so they hold only for a colour JPEG.
    ASSERT_EQ(lab.components, 3);
    // Away from the edge between them: black on the left, light on the
    // right (libtiff's white for L* 100 is not quite 255, nor neutral).
    const std::uint8_t *left = &lab.pixels[(12 * 40 + 4) * 3];
    // Row 12, column 36; the left sample is column 4. The step at column 20 lies in the 16-pixel
    // MCU covering columns 16 to 31, so neither sample shares a block with it.
    const std::uint8_t *right = &lab.pixels[(12 * 40 + 36) * 3];
    for (int c = 0; c < 3; ++c) {
        EXPECT_LE(left[c], 8);
        EXPECT_GE(right[c], 200);
    }
}

TEST(TiffKinds, FloatingPointSamplesAreRefusedByName) {
    const ScratchDir dir;
    WriteTiff(
        dir / "float.tif",
        [](TIFF *tif) {
            SetBasics(tif, 4, 2, 1, PHOTOMETRIC_MINISBLACK);
            // Overrides the 8 bits from SetBasics: four samples of 4 bytes make the 16-byte row
            // returned below.
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        },
        2, 1, [](std::uint32_t, std::uint16_t) { return Bytes(16, 0); });
    const RunResult run = RunTool({dir / "float.tif"});
    EXPECT_EQ(run.exitCode, kExitInput);
    EXPECT_NE(run.err.find("floating-point samples are not supported"), std::string::npos)
        << run.err;
    // The refusal leaves neither a JPEG nor a temporary file beside the input.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"float.tif"});
}

// The picture as seen for each Orientation value: which stored pixel shows
// at seen position (u, v), as the tag's names say (the stored first row at
// the seen top, right, bottom or left).
Picture Seen(const Picture &stored, int orientation) {
    const std::uint32_t w = stored.width;
    const std::uint32_t h = stored.height;
    // Values 5 to 8 swap the sides: 29 x 11 stored is seen as 11 x 29.
    const bool turned = orientation >= 5;
    Picture seen{turned ? h : w, turned ? w : h, stored.grey, {}};
    // Walks the seen picture in row order and maps each position back to its stored pixel, so the
    // pixels can simply be appended and none is missed or filled twice.
    for (std::uint32_t v = 0; v < seen.height; ++v) {
        for (std::uint32_t u = 0; u < seen.width; ++u) {
            std::uint32_t x = u;
            std::uint32_t y = v;
            switch (orientation) {
                case 2:
                    x = w - 1 - u;
                    break;
                case 3:
                    x = w - 1 - u;
                    y = h - 1 - v;
                    break;
                case 4:
                    y = h - 1 - v;
                    break;
                // Mirrored about the main diagonal: the stored first row runs down the seen left
                // side.
                case 5:
                    x = v;
                    y = u;
                    break;
                // A quarter turn clockwise. For 29 x 11, seen (10, 0) reads stored (0, 0) and seen
                // (0, 0) reads stored (0, 10), so the stored first row runs down the seen right
                // side.
                case 6:
                    x = v;
                    y = h - 1 - u;
                    break;
                // Mirrored about the other diagonal: seen (0, 0) reads the stored last pixel, and
                // the first row runs up the right side.
                case 7:
                    x = w - 1 - v;
                    y = h - 1 - u;
                    break;
                // A quarter turn anticlockwise: seen (0, 0) reads the right end of the stored
                // first row, which runs up the left side.
                case 8:
                    x = w - 1 - v;
                    y = u;
                    break;
                default:
                    break;
            }
            seen.pixels.push_back(stored.at(x, y));
        }
    }
    return seen;
}

// Runs every orientation on plain RGB and on CMYK, which libtiff converts. Unequal sides make a
// missing or needless swap of width and height show up.
TEST(TiffOrientation, TurnsThePixelsOrKeepsThemWithNoAutoOrient) {
    const Picture stored = ColourPicture(29, 11);
    for (const bool cmyk : {false, true}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE((cmyk ? "CMYK orientation " : "RGB orientation ") +
                         std::to_string(orientation));
            const ScratchDir dir;
            WriteTiff(
                dir / "a.tif",
                [&](TIFF *tif) {
                    SetBasics(tif, 29, 11, cmyk ? 4 : 3,
                              cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
                    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
                },
                11, 1,
                [&](std::uint32_t y, std::uint16_t) {
                    Bytes row;
                    for (std::uint32_t x = 0; x < 29; ++x) {
                        const Rgb c = stored.at(x, y);
                        if (cmyk) {
                            row.insert(row.end(), {static_cast<std::uint8_t>(255 - c.r),
                                                   static_cast<std::uint8_t>(255 - c.g),
                                                   static_cast<std::uint8_t>(255 - c.b), 0});
                        } else {
                            row.insert(row.end(), {c.r, c.g, c.b});
                        }
                    }
                    return row;
                });
            RunResult run = RunTool({dir / "a.tif"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(ReadFile(dir / "a.jpg"), EncodeDirect(Seen(stored, orientation)));
            // -f because the first run already wrote a.jpg.
            run = RunTool({"-f", "--no-auto-orient", dir / "a.tif"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(ReadFile(dir / "a.jpg"), EncodeDirect(stored));
        }
    }
}

}  // namespace
}  // namespace rjtooltest

namespace rjtooltest {
namespace {

// The last page's next-page offset points past the end of the file: the
// pages are there, so they are read, and the damage is named.
TEST(TiffPages, AChainEndingPastTheFileKeepsItsPages) {
    const Picture picture = ColourPicture(12, 8);
    TiffPage page{.width = 12,
                  .height = 8,
                  .samplesPerPixel = 3,
                  .photometric = PHOTOMETRIC_RGB,
                  .rows = RgbRows(picture)};
    Bytes file = MakeTiff({page, page, page});
    // Reads a little-endian 32-bit value, hence the check of the file's byte order before its
    // first use.
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
               std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
    };
    ASSERT_EQ(file[0], 'I');  // libtiff writes the machine's order
    // Bytes 4 to 7 of the header hold the offset of the first page's directory.
    std::size_t ifd = u32(4);
    std::size_t next = 0;
    for (int i = 0; i < 3; ++i) {
        // A directory is a 2-byte entry count, 12 bytes per entry, then the 4-byte offset of the
        // next one: with 10 entries that link sits 122 bytes in. After the loop, next is the place
        // of the third page's link and ifd its value.
        next = ifd + 2 + 12 * (file[ifd] | file[ifd + 1] << 8);
        ifd = u32(next);
    }
    // Zero ends the chain, which proves that the walk stopped at the last page and that the link
    // about to be overwritten is the right one.
    ASSERT_EQ(ifd, 0u);
    Poke32(file, next, 0x7FFFFFF0);
    const ScratchDir dir;
    WriteFile(dir / "a.tif", file);
    const RunResult run = RunTool({dir / "a.tif"});
    // The damage is only a warning: the exit status stays 0 and the message goes to the error
    // stream.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("the chain of pages is damaged after page 3"), std::string::npos)
        << run.err;
    // Several pages give numbered outputs, and as the pages are identical, one expected JPEG
    // serves for all three.
    for (const char *name : {"a-1.jpg", "a-2.jpg", "a-3.jpg"})
        EXPECT_EQ(ReadFile(dir / name), EncodeDirect(picture)) << name;
}

}  // namespace
}  // namespace rjtooltest
