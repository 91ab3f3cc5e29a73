// --threads: one large image coded as segments on several threads and
// joined. The JPEG must be byte for byte the one-thread file whatever the
// thread count, with its metadata and through the rewriting options; and
// the threads of all jobs together never outnumber the processors.

#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

// Just above the megapixel where segments start; odd sizes, so that the
// last MCU row and column are cut.
constexpr std::uint32_t kW = 1201;
constexpr std::uint32_t kH = 877;

// The processors this process may run on, as the command counts them: it
// never runs more threads than these.
unsigned Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// How -v names the coding of an image on threads threads: the bands when
// only one can run.
std::string CodedOnThreads(unsigned threads) {
    const unsigned used = std::min(threads, Processors());
    return used <= 1 ? std::string("bands") : std::to_string(used) + " threads";
}

// The line -v prints for the one input of run, to see how it was coded.
std::string CodedOn(const RunResult &run) {
    const std::size_t at = run.out.find(" (on ");
    if (at != std::string::npos) return run.out.substr(at + 5, run.out.find(')', at) - at - 5);
    return run.out.find("(in one pass, bands of") != std::string::npos ? "bands" : run.out;
}

TEST(Threads, GiveTheOneThreadBytes) {
    const ScratchDir dir;
    WriteFile(dir / "c.bmp", ColourBmp(kW, kH));
    const Picture grey = GreyPicture(kW, kH);
    Bytes samples;
    for (const Rgb &pixel : grey.pixels)
        samples.push_back(pixel.r);
    WriteFile(dir / "g.pgm", MakePnm("P5\n1201 877\n255\n", samples));
    const Bytes profile = IccProfile(70000, "RGB ");
    WriteFile(dir / "p.png", MakePng({.width = kW,
                                      .height = kH,
                                      .colorType = PNG_COLOR_TYPE_RGB,
                                      .rows = RgbRows(ColourPicture(kW, kH)),
                                      .iccProfile = profile}));
    const std::vector<std::vector<std::string>> cases = {
        {"c.bmp"},
        {"-s", "422", "-q", "90", "c.bmp"},
        {"-s", "444", "-q", "20", "c.bmp"},
        {"g.pgm"},
        {"--grey", "c.bmp"},
        {"--density", "600", "p.png"},  // two APP2 segments and a density
        {"--optimize", "--restart", "3", "c.bmp"},
    };
    for (const std::vector<std::string> &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        std::vector<std::string> args(c.begin(), c.end() - 1);
        const std::string input = dir / c.back();
        auto run = [&](const std::string &threads, const std::string &out) {
            std::vector<std::string> a = {"-fv", "--threads", threads, "-o", dir / out};
            a.insert(a.end(), args.begin(), args.end());
            a.push_back(input);
            return RunTool(a);
        };
        const RunResult one = run("1", "one.jpg");
        ASSERT_EQ(one.exitCode, 0) << one.err;
        EXPECT_EQ(CodedOn(one), "bands");
        const Bytes expected = ReadFile(dir / "one.jpg");
        for (const char *threads : {"2", "3", "7"}) {
            const RunResult many = run(threads, "many.jpg");
            ASSERT_EQ(many.exitCode, 0) << many.err;
            if (CommandRunsNatively()) {
                EXPECT_EQ(CodedOn(many), CodedOnThreads(static_cast<unsigned>(std::stoi(threads))))
                    << many.out;
            }
            EXPECT_TRUE(ReadFile(dir / "many.jpg") == expected) << threads << " threads";
        }
        const RunResult measured = RunTool([&] {
            std::vector<std::string> a = {"--measure", "--threads", "4"};
            a.insert(a.end(), args.begin(), args.end());
            a.push_back(input);
            return a;
        }());
        EXPECT_EQ(measured.out, input + ": " + std::to_string(expected.size()) + " bytes\n");
    }
}

TEST(Threads, SmallImagesUseTheBandsAndShortBudgetsStillTheThreads) {
    const ScratchDir dir;
    WriteFile(dir / "small.bmp", ColourBmp(640, 480));
    WriteFile(dir / "big.bmp", ColourBmp(kW, kH));
    RunResult run = RunTool({"-fv", "--threads", "4", "-o", dir / "a.jpg", dir / "small.bmp"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(CodedOn(run), "bands");
    // The threads hold a chunk of MCU rows, not the 1201 x 877 raster
    // (3.2 MB): in 2M beside the program's own they still code it, to the
    // same bytes.
    run = RunTool(
        {"-fv", "--threads", "4", "--max-memory", "2M", "-o", dir / "b.jpg", dir / "big.bmp"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (CommandRunsNatively()) {
        EXPECT_EQ(CodedOn(run), CodedOnThreads(4)) << run.out;
    }
    ASSERT_EQ(RunTool({"-f", "--threads", "1", "-o", dir / "c.jpg", dir / "big.bmp"}).exitCode, 0);
    EXPECT_EQ(ReadFile(dir / "b.jpg"), ReadFile(dir / "c.jpg"));
}

// On four processors: --threads 8 gets four; two jobs get two each.
TEST(Threads, NeverOutnumberTheProcessors) {
    if (!CommandRunsNatively()) GTEST_SKIP() << "the emulator has threads of its own";
    if (Processors() < 4) GTEST_SKIP() << "taskset -c 0-3 needs four processors to give";
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(kW, kH));
    WriteFile(dir / "b.bmp", ColourBmp(kW, kH));
    for (const char *threads : {"", "--threads 8"}) {
        const RunResult run = RunShell(
            dir.path().string(), std::string("taskset -c 0-3 \"$RJ\" -fv ") + threads + " a.bmp");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("(on 4 threads)"), std::string::npos) << threads << run.out;
    }
    RunResult run;
    run = RunShell(dir.path().string(), "taskset -c 0-3 \"$RJ\" -fv a.bmp b.bmp");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("a.jpg: 1201x877 BMP 24-bit (rows used in place), 4:2:0, quality 75"),
              std::string::npos);
    EXPECT_EQ(run.out.find("(on 4 threads)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(on 2 threads)"), std::string::npos) << run.out;
    run = RunShell(dir.path().string(), "taskset -c 0-3 \"$RJ\" -fv -j 4 a.bmp b.bmp");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("(on 2 threads)"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace rjtooltest
