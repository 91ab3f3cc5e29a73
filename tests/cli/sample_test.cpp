// The sample chart in samples/ is what scripts/make-sample draws: the README
// shows it, and a change to the generator must come with new files.

#include <gtest/gtest.h>

#include <string>

#include "image.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

TEST(SampleChart, CommittedFilesMatchTheGenerator) {
    const ScratchDir dir;
    const RunResult run = RunProgram(RJ_MAKE_SAMPLE_PATH, {dir.path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string committed = RJ_SAMPLES_DIR;
    // The BMP byte for byte; the PNG by its pixels, since another zlib may
    // compress the same rows differently.
    EXPECT_EQ(ReadFile(dir / "chart.bmp"), ReadFile(committed + "/chart.bmp"));
    const Bytes fresh = ReadFile(dir / "chart.png");
    const Bytes stored = ReadFile(committed + "/chart.png");
    const rjtool::SourceImage a = rjtool::DecodeImage(fresh);
    const rjtool::SourceImage b = rjtool::DecodeImage(stored);
    ASSERT_EQ(a.width, 640u);
    ASSERT_EQ(a.height, 480u);
    ASSERT_EQ(a.size, b.size);
    EXPECT_TRUE(std::equal(a.pixels, a.pixels + a.size, b.pixels));
}

TEST(SampleChart, BmpAndPngGiveTheSameJpeg) {
    const ScratchDir dir;
    const std::string committed = RJ_SAMPLES_DIR;
    for (const char *subsampling : {"420", "422", "444"}) {
        const RunResult bmp =
            RunTool({"-f", "-s", subsampling, "-o", dir / "bmp.jpg", committed + "/chart.bmp"});
        const RunResult png =
            RunTool({"-f", "-s", subsampling, "-o", dir / "png.jpg", committed + "/chart.png"});
        ASSERT_EQ(bmp.exitCode, 0) << bmp.err;
        ASSERT_EQ(png.exitCode, 0) << png.err;
        // The BMP says 72 dpi and the PNG nothing: only APP0's density
        // fields (bytes 13 to 17) may differ.
        Bytes fromBmp = ReadFile(dir / "bmp.jpg");
        const Bytes fromPng = ReadFile(dir / "png.jpg");
        ASSERT_GE(fromBmp.size(), 20u);
        EXPECT_EQ(Bytes(fromBmp.begin() + 13, fromBmp.begin() + 18), (Bytes{1, 0, 72, 0, 72}));
        std::copy(fromPng.begin() + 13, fromPng.begin() + 18, fromBmp.begin() + 13);
        EXPECT_EQ(fromBmp, fromPng) << subsampling;
    }
}

}  // namespace
}  // namespace rjtooltest
