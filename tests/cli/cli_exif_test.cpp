// A TIFF page's EXIF and GPS directories arrive in the JPEG's APP1 "Exif"
// segment, read back here with libexif; --strip leaves them out, the
// orientation says what the pixels are after auto-orientation, and damaged
// EXIF is left out without failing the picture.

#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

// The APP1 body read by libexif, which wants the segment's name first.
class Exif {
  public:
    // The six bytes put in front are "Exif" and two zeros, and the TIFF structure follows them.
    // The local vector may go when the constructor ends, because libexif keeps its own copies of
    // the entry values it parses.
    explicit Exif(const Bytes &body) {
        Bytes segment = {'E', 'x', 'i', 'f', 0, 0};
        segment.insert(segment.end(), body.begin(), body.end());
        data_ = exif_data_new_from_data(segment.data(), static_cast<unsigned>(segment.size()));
    }
    // Copy and move are both deleted below, so the one reference taken in the constructor is
    // dropped exactly once.
    ~Exif() {
        if (data_ != nullptr) exif_data_unref(data_);
    }
    Exif(const Exif &) = delete;
    Exif &operator=(const Exif &) = delete;
    Exif(Exif &&) = delete;
    Exif &operator=(Exif &&) = delete;

    // The entry still belongs to data_, so it must not be used after this object is gone. A failed
    // load and a missing tag both give nullptr, which leaves the readers below one check to make.
    [[nodiscard]] ExifEntry *Entry(ExifIfd ifd, unsigned tag) const {
        return data_ == nullptr
                   ? nullptr
                   : exif_content_get_entry(data_->ifd[ifd], static_cast<ExifTag>(tag));
    }
    [[nodiscard]] std::string Text(ExifIfd ifd, unsigned tag) const {
        const ExifEntry *e = Entry(ifd, tag);
        // An ASCII entry's size counts its closing NUL, which the result drops: the 19 characters
        // of "2026:05:04 10:20:30" are stored as 20 bytes. The test for size 0 keeps the
        // subtraction from wrapping round.
        if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->size == 0) return "";
        return {reinterpret_cast<const char *>(e->data), e->size - 1};
    }
    [[nodiscard]] ExifRational Rational(ExifIfd ifd, unsigned tag, unsigned index = 0) const {
        const ExifEntry *e = Entry(ifd, tag);
        // The 0/0 returned here matches none of the fractions the tests expect, so a missing
        // entry, a wrong format or an index past the end fails the comparison instead of reading
        // outside the data.
        if (e == nullptr || e->format != EXIF_FORMAT_RATIONAL || index >= e->components) {
            return {0, 0};
        }
        // A rational is two four-byte numbers, so index 2, the seconds of a latitude, starts at
        // byte 16. The entry data is still in the byte order of the EXIF block, which is why that
        // order is passed along.
        return exif_get_rational(e->data + 8 * index, exif_data_get_byte_order(data_));
    }
    [[nodiscard]] int Short(ExifIfd ifd, unsigned tag) const {
        const ExifEntry *e = Entry(ifd, tag);
        // A SHORT is unsigned, so -1 cannot be mistaken for a stored value.
        if (e == nullptr || e->format != EXIF_FORMAT_SHORT) return -1;
        return exif_get_short(e->data, exif_data_get_byte_order(data_));
    }

  private:
    ExifData *data_ = nullptr;
};

// The common starting page: tests change or clear single fields of the returned copy, and the
// dates, 1/250 and 25/2 they look for come from the values set here.
TiffPage ExifPage(const Picture &picture) {
    TiffPage page{.width = picture.width,
                  .height = picture.height,
                  .samplesPerPixel = 3,
                  .photometric = 2,  // RGB
                  .rows = RgbRows(picture)};
    page.exifDateTimeOriginal = "2026:05:04 10:20:30";
    page.exifExposureTime = 1.0 / 250;
    // Degrees, minutes and seconds. The half second makes the last value a true fraction, expected
    // back as 25/2.
    page.gpsLatitude = {51, 30, 12.5};
    return page;
}

// The fraction is not reduced first, so 2/500 would not pass for 1/250: the tests fix the written
// form as well as the value.
bool Same(ExifRational r, std::uint32_t n, std::uint32_t d) {
    return r.numerator == n && r.denominator == d;
}

// All runs share one directory and one a.tif. The first makes the reference JPEG that the
// measuring and rewriting runs are held against, and the runs that write a.jpg again pass -f
// because it is already there.
TEST(TiffExif, ArrivesInTheJpegMeasuredAndRewrittenUnlessStripped) {
    const Picture picture = ColourPicture(21, 13);
    const ScratchDir dir;
    WriteFile(dir / "a.tif", MakeTiff({ExifPage(picture)}));
    RunResult run = RunTool({dir / "a.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes jpeg = ReadFile(dir / "a.jpg");
    const DecodedJpeg decoded = DecodeJpeg(jpeg);
    ASSERT_EQ(decoded.exifSegments, 1);
    {
        const Exif exif(decoded.exif);
        EXPECT_EQ(exif.Text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), "2026:05:04 10:20:30");
        EXPECT_TRUE(Same(exif.Rational(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), 1, 250));
        EXPECT_EQ(exif.Text(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF), "N");
        EXPECT_TRUE(Same(exif.Rational(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE, 0), 51, 1));
        EXPECT_TRUE(Same(exif.Rational(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE, 1), 30, 1));
        EXPECT_TRUE(Same(exif.Rational(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE, 2), 25, 2));
    }
    // The pixels are those of the JPEG without the segment.
    EXPECT_EQ(decoded.pixels, DecodeJpeg(EncodeDirect(picture)).pixels);

    run = RunTool({"--measure", dir / "a.tif"});
    // The size is that of the a.jpg just written, EXIF segment included, so a measurement that
    // forgot the segment would come out too small.
    EXPECT_EQ(run.out, dir / "a.tif" + ": " + std::to_string(jpeg.size()) + " bytes\n");

    for (const char *rewrite : {"--optimize", "--progressive"}) {
        SCOPED_TRACE(rewrite);
        run = RunTool({"-f", rewrite, dir / "a.tif"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const DecodedJpeg rewritten = DecodeJpeg(ReadFile(dir / "a.jpg"));
        EXPECT_EQ(rewritten.exifSegments, 1);
        // The first run's result was decoded into memory, so it can still be compared after a.jpg
        // has been overwritten. The EXIF body must be the same byte for byte, not merely hold
        // equal values.
        EXPECT_EQ(rewritten.exif, decoded.exif);
    }

    run = RunTool({"-f", "--strip", dir / "a.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(DecodeJpeg(ReadFile(dir / "a.jpg")).exifSegments, 0);
    // Equality with the direct encoding shows that nothing else of the metadata stays behind,
    // which the segment count alone would not.
    EXPECT_EQ(ReadFile(dir / "a.jpg"), EncodeDirect(picture));
}

// Orientation 6 (right top): turned, the EXIF says 1; kept as stored, the
// EXIF keeps 6 for the viewer to apply.
TEST(TiffExif, OrientationSaysWhatThePixelsAre) {
    // The sides differ so that a quarter turn shows in the width: 8 when the pixels are turned, 19
    // when they are left as stored.
    const Picture picture = ColourPicture(19, 8);
    TiffPage page = ExifPage(picture);
    page.orientation = 6;
    const ScratchDir dir;
    WriteFile(dir / "a.tif", MakeTiff({page}));
    struct Case {
        std::vector<std::string> options;
        int orientation;
        std::uint32_t width;
    };
    for (const Case &c : {Case{{}, 1, 8}, Case{{"--no-auto-orient"}, 6, 19}}) {
        SCOPED_TRACE(c.orientation);
        // Both cases write the same a.jpg, so the second needs -f to replace the first one's
        // output.
        std::vector<std::string> args = {"-f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "a.tif");
        const RunResult run = RunTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const DecodedJpeg decoded = DecodeJpeg(ReadFile(dir / "a.jpg"));
        EXPECT_EQ(decoded.width, c.width);
        const Exif exif(decoded.exif);
        EXPECT_EQ(exif.Short(EXIF_IFD_0, EXIF_TAG_ORIENTATION), c.orientation);
        // The date is checked in both cases, so changing the orientation must not cost the other
        // entries.
        EXPECT_EQ(exif.Text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), "2026:05:04 10:20:30");
    }
}

// Where the page's EXIF pointer (tag 34665) keeps its offset in the file.
std::size_t ExifPointerValue(const Bytes &tiff) {
    // The search starts after the 8-byte TIFF header and moves one byte at a time, so it needs no
    // knowledge of where the directories lie. An entry is 12 bytes: tag 2, type 2, count 4 and
    // value 4, which puts the value at i + 8.
    for (std::size_t i = 8; i + 12 <= tiff.size(); ++i) {
        // Tag, then type LONG or IFD, then count 1, in the machine's order
        // (libtiff writes that).
        std::uint16_t tag = 0;
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        // Copied rather than read through a cast pointer, since i may be odd and the fields need
        // not be aligned.
        std::memcpy(&tag, &tiff[i], 2);
        std::memcpy(&type, &tiff[i + 2], 2);
        std::memcpy(&count, &tiff[i + 4], 4);
        if (tag == 34665 && (type == 4 || type == 13) && count == 1) return i + 8;
    }
    // No match can return 0, as the smallest result is 8 + 8 = 16, so the caller can use it to
    // mean not found.
    return 0;
}

TEST(TiffExif, DamagedExifIsLeftOutAndThePictureKept) {
    const Picture picture = ColourPicture(16, 9);
    TiffPage page = ExifPage(picture);
    // The latitude is removed so that the outcome rests on the EXIF directory alone.
    page.gpsLatitude.clear();
    const Bytes good = MakeTiff({page});
    const std::size_t pointer = ExifPointerValue(good);
    ASSERT_NE(pointer, 0u);
    std::uint32_t exifOffset = 0;
    std::memcpy(&exifOffset, &good[pointer], 4);
    // The directory's first two bytes are its entry count. This check keeps the two-byte patches
    // below inside the file.
    ASSERT_LT(exifOffset + 2u, good.size());
    struct Damage {
        const char *name;
        std::size_t at;
        std::uint32_t value;
        unsigned bytes;
    };
    // An entry takes 12 bytes, so a count of 5000 asks for 60000, while the 16 by 9 picture has
    // only 16 * 9 * 3 = 432 bytes of pixels. A count of 0 stays inside the file but must be
    // refused as well.
    const Damage damages[] = {
        {"pointer past the end", pointer, 0xFFFFFF00u, 4},
        {"entry count of 65535", exifOffset, 0xFFFF, 2},
        {"entry count past the end", exifOffset, 5000, 2},
        {"no entries", exifOffset, 0, 2},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        // Each round patches a fresh copy, so one damage never adds to another.
        Bytes file = good;
        std::memcpy(&file[d.at], &d.value, d.bytes);
        const ScratchDir dir;
        WriteFile(dir / "a.tif", file);
        const RunResult run = RunTool({"-v", dir / "a.tif"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("EXIF left out"), std::string::npos) << run.out;
        EXPECT_EQ(ReadFile(dir / "a.jpg"), EncodeDirect(picture));
    }
}

}  // namespace
}  // namespace rjtooltest

namespace rjtooltest {
namespace {

// Each page of a multi-page file carries its own EXIF, and reading it does
// not lose the page's place in the chain.
TEST(TiffExif, EachPageKeepsItsOwn) {
    const Picture picture = ColourPicture(10, 6);
    std::vector<TiffPage> pages;
    for (int i = 0; i < 3; ++i) {
        TiffPage page = ExifPage(picture);
        page.exifDateTimeOriginal = "2026:05:0" + std::to_string(i + 1) + " 10:20:30";
        // The page without EXIF sits between two that have it, so values carried over from the
        // first page, or lost for the third, would show.
        if (i == 1) {
            // The middle page has none.
            page.exifDateTimeOriginal.clear();
            // Zero and the empty fields stand for absent tags; the page's JPEG is expected to have
            // no EXIF segment at all.
            page.exifExposureTime = 0;
            page.gpsLatitude.clear();
        }
        pages.push_back(page);
    }
    const ScratchDir dir;
    WriteFile(dir / "a.tif", MakeTiff(pages));
    const RunResult run = RunTool({dir / "a.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const DecodedJpeg decoded =
            DecodeJpeg(ReadFile(dir / ("a-" + std::to_string(i + 1) + ".jpg")));
        // All pages hold the same picture, so only the date, 01 for the first page and 03 for the
        // last, tells which page a JPEG came from.
        EXPECT_EQ(decoded.pixels, DecodeJpeg(EncodeDirect(picture)).pixels);
        if (i == 1) {
            EXPECT_EQ(decoded.exifSegments, 0);
        } else {
            const Exif exif(decoded.exif);
            EXPECT_EQ(exif.Text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL),
                      "2026:05:0" + std::to_string(i + 1) + " 10:20:30");
        }
    }
}

// A PNG's eXIf chunk whose TIFF structure is damaged is left out too.
TEST(PngExif, DamagedChunkIsLeftOutAndThePictureKept) {
    const Picture picture = ColourPicture(12, 7);
    const Bytes png = MakePng(
        {.width = 12, .height = 7, .colorType = PNG_COLOR_TYPE_RGB, .rows = RgbRows(picture)});
    // Big-endian header; the first directory at 8, one Artist entry.
    const Bytes sound = {'M', 'M', 0, 42, 0, 0,   0,   8, 0, 1, 0x01, 0x3B, 0,
                         2,   0,   0, 0,  3, 'a', 'b', 0, 0, 0, 0,    0,    0};
    Bytes farDirectory = sound;
    // Byte 7 is the low byte of the big-endian directory offset, which goes from 8 to 200 in a
    // chunk of only 26 bytes.
    farDirectory[7] = 200;
    Bytes tooManyEntries = sound;
    // Byte 9 is the low byte of the entry count. Nine entries need 108 bytes, and only 16 follow
    // the count.
    tooManyEntries[9] = 9;
    const struct {
        const char *name;
        Bytes exif;
    } damages[] = {{"directory outside", farDirectory}, {"entries outside", tooManyEntries}};
    for (const auto &d : damages) {
        SCOPED_TRACE(d.name);
        const ScratchDir dir;
        WriteFile(dir / "a.png", WithPngChunks(png, PngChunk("eXIf", d.exif)));
        const RunResult run = RunTool({"-v", dir / "a.png"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("EXIF left out: the eXIf chunk is damaged"), std::string::npos)
            << run.out;
        EXPECT_EQ(ReadFile(dir / "a.jpg"), EncodeDirect(picture));
    }
}

// EXIF longer than one APP1 segment holds is left out with a warning that
// names --strip, and --measure still counts what is written.
TEST(TiffExif, TooLargeForOneSegmentIsLeftOutWithAWarning) {
    const Picture picture = ColourPicture(9, 5);
    TiffPage page = ExifPage(picture);
    // A JPEG segment's length field has 16 bits and counts its own two, so at most 65533 bytes fit
    // and 70000 characters cannot.
    page.imageDescription = std::string(70000, 'd');
    const ScratchDir dir;
    WriteFile(dir / "a.tif", MakeTiff({page}));
    RunResult run = RunTool({dir / "a.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // This run has no -v, and the text is looked for in err: the warning must appear without being
    // asked for.
    EXPECT_NE(run.err.find("EXIF left out"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--strip"), std::string::npos) << run.err;
    const Bytes jpeg = ReadFile(dir / "a.jpg");
    EXPECT_EQ(jpeg, EncodeDirect(picture));
    run = RunTool({"--measure", dir / "a.tif"});
    EXPECT_EQ(run.out, dir / "a.tif" + ": " + std::to_string(jpeg.size()) + " bytes\n");
    run = RunTool({"-f", "--strip", dir / "a.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // When the user has asked for the EXIF to go, leaving it out is no news and must not be
    // reported.
    EXPECT_EQ(run.err.find("EXIF"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace rjtooltest
