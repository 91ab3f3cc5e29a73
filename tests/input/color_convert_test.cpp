// The colour conversion's two forms against the JFIF fixed-point equations
// written out directly, for every 24-bit colour.
#include "input/color_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// Runs both conversion functions over all 16,777,216 RGB triples and demands the same three bytes
// as a direct evaluation of the equations. The expected triple is worked out once per colour and
// then held against each form in turn. The first mismatch ends the test, so a broken form reports
// one colour rather than millions.
JpegYcc Equations(std::int32_t r, std::int32_t g, std::int32_t b) {
    const auto clamp = [](std::int32_t v) {
        return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    };
    // The shift has to round towards minus infinity: green 2 alone gives Cb (-170 + 128) >> 8 =
    // -1, hence 127, where a division would give 128.
    return JpegYcc{clamp((77 * r + 150 * g + 29 * b + 128) >> 8),
                   clamp(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128),
                   clamp(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128)};
}

TEST(ColorConvert, MatchesTheEquationsForEveryColour) {
    for (std::int32_t r = 0; r < 256; ++r) {
        for (std::int32_t g = 0; g < 256; ++g) {
            for (std::int32_t b = 0; b < 256; ++b) {
                const JpegYcc expected = Equations(r, g, b);
                for (const JpegYcc actual : {Jpeg_ConvertRgbToYcc(JpegRgb{r, g, b}),
                                             Jpeg_ConvertRgbToYcc32(JpegRgb{r, g, b})}) {
                    if (actual.y != expected.y || actual.cb != expected.cb ||
                        actual.cr != expected.cr) {
                        FAIL() << "(" << r << ", " << g << ", " << b << ") gave " << int{actual.y}
                               << " " << int{actual.cb} << " " << int{actual.cr} << ", expected "
                               << int{expected.y} << " " << int{expected.cb} << " "
                               << int{expected.cr};
                    }
                }
            }
        }
    }
}

}  // namespace
