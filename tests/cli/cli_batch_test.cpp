// The command over batches and its options: jobs in parallel with the same
// files and the same messages in the same order as one at a time, the
// summary line, one encoding pass that gives the bytes of measure-then-
// encode, combined short flags, and option values checked before any work.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

// Builds pictures in memory, writes them as BMP, PNM or PNG files into scratch directories, runs
// the command on them through RunTool and compares what it wrote and printed. The expected JPEG
// bytes come from EncodeDirect on the same picture, so the tests hold the command to the library's
// result and not to stored files. Printed text that contains timings goes through WithoutTimes
// before it is compared. Tests that run the command more than once in one directory pass -f from
// the second run on, because the first run's output is still there.
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;

// Timings differ from run to run; everything else must not. Each
// "encoded in N ms", its "(measured first in N ms)" and the summary's
// "N s" become <time>.
std::string WithoutTimes(const std::string &text) {
    // The text is walked once from left to right: a recognised timing is replaced as a unit, and
    // other characters are copied one at a time.
    std::string out;
    std::size_t at = 0;
    // Returns the position after a run of digits and dots. With no digit at that place it returns
    // its argument, so the check for the unit that follows decides whether a timing was found.
    auto number = [&](std::size_t from) {
        while (from < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[from])) != 0 || text[from] == '.')) {
            ++from;
        }
        return from;
    };
    // compare() shortens the length at the end of the text, so a word that would run past the end
    // just fails to match. The start must not lie beyond the end, or compare() throws; the callers
    // pass positions reached through earlier matches.
    auto follows = [&](std::size_t from, const std::string &word) {
        return text.compare(from, word.size(), word) == 0;
    };
    while (at < text.size()) {
        // Stays npos until a whole timing has been recognised; otherwise it is the position after
        // that timing.
        std::size_t end = std::string::npos;
        // The added numbers are the lengths of the matched words. For "encoded in 12.5 ms
        // (measured first in 3 ms)" the number starts at 11 and ends at 15, the unit ends at 18,
        // and the bracket is taken in as well, so the whole becomes one <time>.
        if (follows(at, "encoded in ")) {
            end = number(at + 11);
            if (follows(end, " ms")) {
                end += 3;
                if (follows(end, " (measured first in ")) {
                    const std::size_t inner = number(end + 20);
                    if (follows(inner, " ms)")) end = inner + 4;
                }
            } else {
                // A number without the unit is not a timing: the text is then copied unchanged,
                // and a difference in it still fails the comparison.
                end = std::string::npos;
            }
        } else if (follows(at, "failed, ")) {
            const std::size_t after = number(at + 8);
            if (follows(after, " s\n")) {
                // The words before the number are kept, since they belong to the summary that is
                // compared. The newline goes with the timing: "1 failed, 0.02 s\n" becomes "1
                // failed, <time>".
                out += "failed, ";
                at += 8;
                end = after + 3;
            }
        }
        if (end == std::string::npos) {
            out += text[at++];
            continue;
        }
        out += "<time>";
        at = end;
    }
    return out;
}

// Replaces each occurrence, going on after the inserted text so that a replacement containing the
// searched text is not replaced again. The searched text must not be empty, because it would match
// without end.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The same seed gives the same picture, so a failing case can be repeated. Grey takes one draw a
// pixel and colour three; the braces fix the order of the draws, which plain function arguments
// would not.
Picture Noise(std::uint32_t width, std::uint32_t height, bool grey, unsigned seed) {
    std::mt19937 random(seed);
    Picture p{width, height, grey, {}};
    for (std::uint32_t i = 0; i < width * height; ++i) {
        const auto r = static_cast<std::uint8_t>(random());
        p.pixels.push_back(grey ? Rgb{r, r, r}
                                : Rgb{r, static_cast<std::uint8_t>(random()),
                                      static_cast<std::uint8_t>(random())});
    }
    return p;
}

// One byte a sample, as the maximum of 255 allows. A grey picture is written from its green
// channel alone, which is enough only while the three channels are equal, as Noise makes them.
Bytes PnmOf(const Picture &p) {
    Bytes samples;
    for (const Rgb &c : p.pixels) {
        if (p.grey) {
            samples.push_back(c.g);
        } else {
            samples.insert(samples.end(), {c.r, c.g, c.b});
        }
    }
    return MakePnm(std::string(p.grey ? "P5\n" : "P6\n") + std::to_string(p.width) + " " +
                       std::to_string(p.height) + "\n255\n",
                   samples);
}

// A batch whose first input takes far longer than the rest, so that with
// several jobs the later inputs finish first; two inputs are broken.
struct BatchFiles {
    // The three vectors run in step: a broken input also gets an empty output name and an empty
    // picture, so one index means the same input in all of them.
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;  // empty for the broken ones
    std::vector<Picture> pictures;
};

BatchFiles MakeBatch(const ScratchDir &dir) {
    BatchFiles batch;
    for (unsigned i = 0; i < 14; ++i) {
        const std::string name = "in" + std::to_string(10 + i);
        // The first picture has 1600 x 1200 = 1,920,000 pixels; the largest of the others, i = 13,
        // is 209 x 121 = 25,289. That gap is what lets later jobs overtake the first.
        const std::uint32_t w = i == 0 ? 1600 : 40 + 13 * i;
        const std::uint32_t h = i == 0 ? 1200 : 30 + 7 * i;
        // The file has the BMP signature but ends after five bytes, so it fails in reading the
        // header. The two broken inputs sit among good ones, which must still be converted.
        if (i == 4 || i == 9) {
            WriteFile(dir / (name + ".bmp"), Bytes{'B', 'M', 1, 2, 3});
            batch.inputs.push_back(dir / (name + ".bmp"));
            batch.outputs.emplace_back();
            batch.pictures.emplace_back();
            continue;
        }
        // Multiples of three are noise in a PNM, grey when i is even: 0, 6 and 12 are grey, 3 is
        // in colour, and 9 was taken by the broken case. The rest are colour charts in a BMP,
        // whose pixels must be those of ColourPicture for the later comparison to hold.
        const Picture p = i % 3 == 0 ? Noise(w, h, i % 2 == 0, i) : ColourPicture(w, h);
        const std::string file = dir / (name + (i % 3 == 0 ? ".pnm" : ".bmp"));
        WriteFile(file, i % 3 == 0 ? PnmOf(p) : ColourBmp(w, h));
        batch.inputs.push_back(file);
        batch.outputs.push_back(name + ".jpg");
        batch.pictures.push_back(p);
    }
    return batch;
}

// Runs one batch with one job and with four, into separate directories, then checks the parallel
// run against the serial one and against the library.
TEST(Jobs, GiveTheFilesAndMessagesOfOneJob) {
    const ScratchDir in;
    const ScratchDir one;
    const ScratchDir four;
    const BatchFiles batch = MakeBatch(in);
    auto run = [&](const ScratchDir &out, const std::string &jobs) {
        // One thread an image: how many threads the large one gets depends
        // on -j, and says so in its line.
        std::vector<std::string> args{
            "-v", "-j", jobs, "--threads", "1", "-d", out.path().string()};
        args.insert(args.end(), batch.inputs.begin(), batch.inputs.end());
        return RunTool(args);
    };
    const RunResult serial = run(one, "1");
    const RunResult parallel = run(four, "4");
    EXPECT_EQ(serial.exitCode, kExitInput);
    EXPECT_EQ(parallel.exitCode, kExitInput);
    // The verbose lines name the output directory, which differs between the runs, so one path is
    // put in place of the other first. Standard error is compared without this, since the inputs
    // it names are shared.
    EXPECT_EQ(WithoutTimes(Replace(parallel.out, four.path().string(), one.path().string())),
              WithoutTimes(serial.out));
    EXPECT_EQ(WithoutTimes(parallel.err), WithoutTimes(serial.err));

    // Each line in input order: the verbose lines on stdout, the failures
    // on stderr.
    std::size_t outAt = 0;
    std::size_t errAt = 0;
    for (std::size_t i = 0; i < batch.inputs.size(); ++i) {
        SCOPED_TRACE(batch.inputs[i]);
        if (batch.outputs[i].empty()) {
            // The search starts at the previous match, so a message printed before that of an
            // earlier input is not found and the test fails. The two streams have separate
            // positions because their order is checked separately.
            const std::size_t at = parallel.err.find(batch.inputs[i] + ": ", errAt);
            ASSERT_NE(at, std::string::npos) << parallel.err;
            errAt = at;
            continue;
        }
        const std::size_t at = parallel.out.find(batch.inputs[i] + " -> ", outAt);
        ASSERT_NE(at, std::string::npos) << parallel.out;
        outAt = at;
        EXPECT_EQ(ReadFile(four / batch.outputs[i]), EncodeDirect(batch.pictures[i]));
        // Equality with the serial file is checked as well as with the library, so a failure shows
        // whether the job count or the encoding made the difference.
        EXPECT_EQ(ReadFile(four / batch.outputs[i]), ReadFile(one / batch.outputs[i]));
    }
    // The listings also catch a surplus file, such as a temporary one, which the loop over the
    // expected names would miss.
    EXPECT_EQ(four.List(), one.List());
}

TEST(Jobs, EndWithASummaryLine) {
    const ScratchDir dir;
    const Bytes a = ColourBmp(30, 20);
    const Bytes b = ColourBmp(9, 5);
    const Bytes broken = {'B', 'M', 0, 0};
    WriteFile(dir / "a.bmp", a);
    WriteFile(dir / "b.bmp", b);
    WriteFile(dir / "c.bmp", broken);
    // The broken file stands between the good ones, so the job after it must still run and be
    // counted.
    RunResult run = RunTool({"-j", "3", dir / "a.bmp", dir / "c.bmp", dir / "b.bmp"});
    EXPECT_EQ(run.exitCode, kExitInput);
    // The failed input adds nothing to the bytes out, although the expected line below counts it
    // among the files and its size in the bytes in.
    const std::size_t bytesOut =
        EncodeDirect(ColourPicture(30, 20)).size() + EncodeDirect(ColourPicture(9, 5)).size();
    const std::string expected =
        "rasterjpeg: 3 files, " + std::to_string(a.size() + b.size() + broken.size()) +
        " bytes in, " + std::to_string(bytesOut) + " bytes out, 1 failed, <time>";
    // The last line of standard error, after the failure's message.
    const std::size_t last = run.err.rfind("rasterjpeg: 3 files");
    ASSERT_NE(last, std::string::npos) << run.err;
    // The text is compared up to its end, so anything printed after the summary would fail here.
    EXPECT_EQ(WithoutTimes(run.err.substr(last)), expected) << run.err;
    EXPECT_NE(run.err.find(dir / "c.bmp: "), std::string::npos) << run.err;

    // --quiet: the failure's message alone, the same files written.
    run = RunTool({"--quiet", "-f", "-j", "3", dir / "a.bmp", dir / "c.bmp", dir / "b.bmp"});
    EXPECT_EQ(run.exitCode, kExitInput);
    EXPECT_EQ(run.err.find("files, "), std::string::npos) << run.err;
    // rfind with position 0 can match only at the start, which makes this a test that the message
    // comes first. The count of newlines then shows that it is the only line.
    EXPECT_EQ(run.err.rfind("rasterjpeg: " + (dir / "c.bmp: "), 0), 0U) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "a.jpg", "b.bmp", "b.jpg", "c.bmp"}));

    // One input: no summary unless -v asks for one.
    run = RunTool({"-f", dir / "b.bmp"});
    EXPECT_EQ(run.err, "");
    // Besides the summary itself this checks its singular form, "1 file", and that a run without
    // failures still states "0 failed".
    run = RunTool({"-fv", dir / "b.bmp"});
    EXPECT_NE(run.err.find("rasterjpeg: 1 file, " + std::to_string(b.size()) + " bytes in, " +
                           std::to_string(EncodeDirect(ColourPicture(9, 5)).size()) +
                           " bytes out, 0 failed, "),
              std::string::npos)
        << run.err;
}

// -- One pass into a buffer of one byte per coded sample, a measuring pass
// only when the JPEG is larger than that: the bytes are the library's own
// measure-then-encode result either way.
struct PassCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores, as GoogleTest requires.
    std::string name;
    Picture picture;
    unsigned quality;
    // The option's text as typed; the test turns it into the library's number.
    std::string subsampling;
    bool overflows;  // noise at the highest qualities needs the second pass
};

// GoogleTest calls this when it prints a parameter; without it a failure would dump the contents
// of the case instead of its name.
void PrintTo(const PassCase &c, std::ostream *out) {
    *out << c.name;
}

class EncodingPasses : public ::testing::TestWithParam<PassCase> {};

TEST_P(EncodingPasses, GiveTheBytesOfMeasureThenEncode) {
    const PassCase &c = GetParam();
    const ScratchDir dir;
    WriteFile(dir / "a.pnm", PnmOf(c.picture));
    const unsigned subsampling = c.subsampling == "420" ? 0 : c.subsampling == "422" ? 1 : 2;
    const Bytes expected = EncodeDirect(c.picture, c.quality, subsampling);
    // The documented first buffer: one byte per sample coded, and 4096.
    const std::size_t pixels = std::size_t{c.picture.width} * c.picture.height;
    // Two chroma planes are added to the luma plane. At 4:2:0 each holds a quarter of the pixels,
    // so 256 x 192 = 49,152 gives 49,152 + 24,576 = 73,728 samples; at 4:2:2 the divisor is 3 - 1
    // = 2 and the total twice the pixels; at 4:4:4 it is 3 - 2 = 1 and the total three times. Grey
    // has the luma plane alone.
    const std::size_t samples =
        c.picture.grey ? pixels : pixels + 2 * pixels / (subsampling == 0 ? 4 : 3 - subsampling);
    // Checks the case and not the command: if a change of picture or encoder moved the JPEG to the
    // other side of the buffer size, the case would no longer cover what it was chosen for.
    ASSERT_EQ(expected.size() > samples + 4096, c.overflows) << expected.size();

    for (const bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "--exact-size" : "one pass first");
        // -f lets the second round replace the first round's a.jpg, and -v prints the line about
        // passes that is looked for below.
        std::vector<std::string> args{"-fv", "-q",          std::to_string(c.quality),
                                      "-s",  c.subsampling, dir / "a.pnm"};
        if (exact) args.insert(args.begin(), "--exact-size");
        const RunResult run = RunTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadFile(dir / "a.jpg"), expected);
        // Streamed: one pass whatever the JPEG's size, --exact-size or not.
        EXPECT_NE(run.out.find("(in one pass, bands of "), std::string::npos) << run.out;
    }
}

// The cases lie on both sides of the buffer size: charts and noise at quality 95 fit, noise at
// quality 100 does not, at each subsampling. The grey case also passes "420", but that does not
// enter its sample count, as it has no chroma.
INSTANTIATE_TEST_SUITE_P(
    Command, EncodingPasses,
    ::testing::Values(PassCase{"Chart", ColourPicture(61, 47), 75, "420", false},
                      PassCase{"ChartHighQuality444", ColourPicture(61, 47), 100, "444", false},
                      PassCase{"NoiseQ95", Noise(96, 64, false, 1), 95, "444", false},
                      PassCase{"NoiseQ100At420", Noise(256, 192, false, 2), 100, "420", true},
                      PassCase{"NoiseQ100At444", Noise(96, 64, false, 3), 100, "444", true},
                      PassCase{"NoiseQ100At422", Noise(96, 64, false, 4), 100, "422", true},
                      PassCase{"GreyNoiseQ100", Noise(256, 192, true, 5), 100, "420", true}),
    [](const auto &c) { return c.param.name; });

// -- Options.

TEST(Options, ShortFlagsCombine) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    const std::string a = dir / "a.bmp";
    const std::string out = dir / "out.jpg";
    // Two spellings of one command line and the settings both must lead to.
    struct Same {
        std::vector<std::string> combined;
        std::vector<std::string> separate;
        unsigned quality;
        unsigned subsampling;
    };
    // Covers the ways a value can follow a group: attached to the last letter (-fq90), as the next
    // argument (-fvq 40), or attached to a single option (-oFILE). The group ends at the first
    // letter that takes a value. Each line forces, since they all write the same out.jpg.
    const std::vector<Same> cases = {
        {{"-fv", "-o", out, a}, {"--force", "--verbose", "-o", out, a}, 75, 0},
        {{"-fq90", "-o", out, a}, {"-f", "-q", "90", "-o", out, a}, 90, 0},
        {{"-vfs444", "-o", out, a}, {"-v", "-f", "-s", "444", "-o", out, a}, 75, 2},
        {{"-fo", out, a}, {"-f", "-o", out, a}, 75, 0},
        {{"-fvq", "40", "-o" + out, a}, {"-f", "-v", "-q", "40", "--output=" + out, a}, 40, 0},
    };
    for (const Same &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.combined));
        const RunResult combined = RunTool(c.combined);
        ASSERT_EQ(combined.exitCode, 0) << combined.err;
        // Read before the separate spelling runs, because that run overwrites the file.
        const Bytes got = ReadFile(out);
        EXPECT_EQ(got, EncodeDirect(ColourPicture(9, 5), c.quality, c.subsampling));
        const RunResult separate = RunTool(c.separate);
        ASSERT_EQ(separate.exitCode, 0) << separate.err;
        EXPECT_EQ(ReadFile(out), got);
        EXPECT_EQ(WithoutTimes(combined.out), WithoutTimes(separate.out));
    }
}

TEST(Options, BadValuesAreUsageErrors) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    const std::string a = dir / "a.bmp";
    // Each command line goes with words its message must contain. Limits are tried just outside
    // the range: 0 and 65 for jobs and threads, 65536 for the restart interval, 1025G for the
    // memory size. Others have a missing number, a wrong suffix, or a value given to an option
    // that takes none.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-fx", a}, "unknown option -x in -fx"},
        {{"-j2v", a}, "jobs '2v'"},
        {{"-j", "0", a}, "jobs '0'"},
        {{"-j", "65", a}, "jobs '65'"},
        {{"--jobs=many", a}, "jobs 'many'"},
        {{"-fq"}, "option -q needs a value"},
        {{"--max-memory", "0", a}, "memory size '0'"},
        {{"--max-memory", "12X", a}, "memory size '12X'"},
        {{"--max-memory", "2T", a}, "memory size '2T'"},
        {{"--max-memory=", a}, "memory size ''"},
        {{"--max-memory", "1025G", a}, "memory size '1025G'"},
        {{"--density", "0", a}, "density '0'"},
        {{"--density", "70000", a}, "density '70000'"},
        {{"--density", "300x", a}, "density '300x'"},
        {{"--density", "x300", a}, "density 'x300'"},
        {{"--density", "300dpm", a}, "density '300dpm'"},
        {{"--grey=yes", a}, "option --grey takes no value"},
        {{"--strip=1", a}, "option --strip takes no value"},
        {{"--exact-size=1", a}, "takes no value"},
        // A long option with one dash is not read as short ones (-q uality,
        // -f -o rce).
        {{"-quality", "80", a}, "unknown option -quality (did you mean --quality?)"},
        {{"-quality=80", a}, "unknown option -quality (did you mean --quality?)"},
        {{"-force", a}, "unknown option -force (did you mean --force?)"},
        {{"-gray", a}, "(did you mean --gray?)"},
        {{"--max-memory", "12X", a}, "with an optional K, M, G or T suffix"},
        {{"--quiet", "-v", a}, "-v and --quiet exclude each other"},
        {{"--restart", "x", a}, "restart interval 'x'"},
        {{"--restart", "65536", a}, "restart interval '65536'"},
        {{"--restart=B", a}, "restart interval 'B'"},
        {{"--optimize=1", a}, "option --optimize takes no value"},
        {{"--threads", "0", a}, "threads '0'"},
        {{"--threads=65", a}, "threads '65'"},
    };
    for (const auto &[args, says] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, kExitUsage) << run.err;
        EXPECT_NE(run.err.find("rasterjpeg: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    }
    // Checked once after all the lines: a.bmp is a good input in nearly all of them, so an a.jpg
    // here would mean that some line was accepted or began work before its options were checked.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.bmp"});

    // The largest size the message names is taken.
    const RunResult most = RunTool({"--max-memory", "1T", a});
    EXPECT_EQ(most.exitCode, 0) << most.err;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "a.jpg"}));
}

// The density in the JFIF APP0: units, then X and Y, big-endian.
TEST(Options, DensityIsWrittenIntoApp0) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    struct DensityCase {
        std::string value;
        std::uint8_t units;
        // A single number stands for both directions, so "300" expects 300 in each.
        std::uint16_t x, y;
    };
    const Bytes plain = EncodeDirect(ColourPicture(9, 5));
    for (const DensityCase &c :
         {DensityCase{"300", 1, 300, 300}, DensityCase{"300x600", 1, 300, 600},
          DensityCase{"118dpcm", 2, 118, 118}, DensityCase{"72x96dpi", 1, 72, 96},
          DensityCase{"65535x1dpcm", 2, 65535, 1}}) {
        SCOPED_TRACE(c.value);
        const RunResult run = RunTool({"-f", "--density", c.value, dir / "a.bmp"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Bytes got = ReadFile(dir / "a.jpg");
        ASSERT_EQ(got.size(), plain.size());
        // Offset 13 is 2 bytes of start marker, 2 of APP0 marker, 2 of length, 5 of identifier and
        // 2 of version. A density of 300 is stored as 1 and 44, and 1 << 8 | 44 gives 300 again.
        EXPECT_EQ(got[13], c.units);
        EXPECT_EQ(got[14] << 8 | got[15], c.x);
        EXPECT_EQ(got[16] << 8 | got[17], c.y);
        // Puts the five density bytes, 13 to 17, back to the library's, so that the comparison of
        // the whole file covers everything else.
        std::copy(plain.begin() + 13, plain.begin() + 18, got.begin() + 13);
        EXPECT_EQ(got, plain);  // nothing else changed
    }
}

// The input's ICC profile goes into an APP2 segment right after APP0;
// --strip leaves it out and gives the library's JPEG unchanged.
TEST(Options, StripLeavesOutTheIccProfile) {
    const ScratchDir dir;
    const Picture picture = ColourPicture(9, 5);
    PngLayout png{9, 5, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, RgbRows(picture)};
    png.iccProfile = IccProfile(432, "RGB ");
    WriteFile(dir / "a.png", MakePng(png));
    const Bytes plain = EncodeDirect(picture);

    RunResult run = RunTool({dir / "a.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes kept = ReadFile(dir / "a.jpg");
    // Marker, length, identifier with its closing zero, segment number and count, then the
    // profile. With 432 profile bytes that is 450.
    const std::size_t segment = 2 + 2 + 12 + 2 + png.iccProfile.size();
    ASSERT_EQ(kept.size(), plain.size() + segment);
    // The first 20 bytes are the 2-byte start marker and the 18-byte APP0 segment, so the new
    // segment must begin at offset 20.
    EXPECT_EQ(Bytes(kept.begin(), kept.begin() + 20), Bytes(plain.begin(), plain.begin() + 20));
    const std::string app2(kept.begin() + 20, kept.begin() + 36);
    // The length field leaves out the marker: for a segment of 450 bytes it is 448, stored as 01
    // C0. The identifier is built with an explicit size because its twelfth character is a zero,
    // at which a plain C string would end.
    EXPECT_EQ(app2, std::string("\xFF\xE2") + char((segment - 2) >> 8) + char(segment - 2) +
                        std::string("ICC_PROFILE\0", 12));
    EXPECT_EQ(kept[36], 1);  // segment 1 of 1
    EXPECT_EQ(kept[37], 1);
    EXPECT_EQ(Bytes(kept.begin() + 38, kept.begin() + 20 + segment), png.iccProfile);
    // After the inserted segment the library's JPEG must go on where it was split.
    EXPECT_EQ(Bytes(kept.begin() + 20 + segment, kept.end()),
              Bytes(plain.begin() + 20, plain.end()));

    run = RunTool({"-f", "--strip", dir / "a.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "a.jpg"), plain);
}

TEST(Options, HelpListsEveryOption) {
    const RunResult help = RunTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Looks for each text anywhere in the help, whatever the order, and goes on after a missing
    // one so that a single run reports them all. The later entries are not options but terms the
    // help must mention.
    for (const char *option : {"-o, --output",
                               "-d, --directory",
                               "-q, --quality",
                               "-s, --subsampling",
                               "--grey",
                               "--density N[xM][dpi|dpcm]",
                               "--strip",
                               "--max-memory SIZE",
                               "-j, --jobs N",
                               "--exact-size",
                               "--measure",
                               "-f, --force",
                               "-v, --verbose",
                               "-h, --help",
                               "--version",
                               "--quiet",
                               "--optimize",
                               "--progressive",
                               "--restart N[B]",
                               "--threads N",
                               "-fv is -f -v",
                               "standard input",
                               "standard output",
                               "NAME-1.jpg",
                               "symbolic link",
                               "hard links",
                               "FIFO"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace rjtooltest
