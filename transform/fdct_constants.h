// The constants of the integer forward DCT, shared by the portable DCT and
// its vector kernels so that all of them compute with the same numbers.
#pragma once

#include <cstdint>

// Fixed-point constants with 13 fraction bits: round(x * 8192), with ck
// standing for cos(k * pi / 16).
inline constexpr std::int32_t kFix0_298631336 = 2446;   // sqrt2 (c3 + c5 - c1 - c7)
inline constexpr std::int32_t kFix0_390180644 = 3196;   // sqrt2 (c3 - c5)
inline constexpr std::int32_t kFix0_541196100 = 4433;   // sqrt2 c6
inline constexpr std::int32_t kFix0_765366865 = 6270;   // sqrt2 (c2 - c6)
inline constexpr std::int32_t kFix0_899976223 = 7373;   // sqrt2 (c3 - c7)
inline constexpr std::int32_t kFix1_175875602 = 9633;   // sqrt2 c3
inline constexpr std::int32_t kFix1_501321110 = 12299;  // sqrt2 (c1 + c3 - c5 - c7)
inline constexpr std::int32_t kFix1_847759065 = 15137;  // sqrt2 (c2 + c6)
inline constexpr std::int32_t kFix1_961570560 = 16069;  // sqrt2 (c3 + c5)
inline constexpr std::int32_t kFix2_053119869 = 16819;  // sqrt2 (c1 + c3 - c5 + c7)
inline constexpr std::int32_t kFix2_562915447 = 20995;  // sqrt2 (c1 + c3)
inline constexpr std::int32_t kFix3_072711026 = 25172;  // sqrt2 (c1 + c3 + c5 - c7)

inline constexpr int kConstBits = 13;
// Fraction bits carried from the row pass into the column pass.
inline constexpr int kPass1Bits = 2;

// The same arithmetic as weights for 16-bit multiply-adds (pmaddwd).
//
// The even outputs 2 and 6 as forms of tmp13 and tmp12: the portable code's
// e1 = (tmp12 + tmp13) * c0541 shared out.
inline constexpr std::int32_t kEven2[2] = {kFix0_541196100 + kFix0_765366865, kFix0_541196100};
inline constexpr std::int32_t kEven6[2] = {kFix0_541196100, kFix0_541196100 - kFix1_847759065};

// The odd outputs 1, 3, 5, 7 as forms of tmp4, tmp5, tmp6, tmp7: the
// portable code's products p4..p7, z1..z4 and z5 gathered per input. For
// instance output 1 = p7 + z1 + z4 = tmp7 c1501 - (tmp4 + tmp7) c0899
// - (tmp5 + tmp7) c0390 + (tmp4 + tmp5 + tmp6 + tmp7) c1175.
inline constexpr std::int32_t kOdd1[4] = {
    kFix1_175875602 - kFix0_899976223, kFix1_175875602 - kFix0_390180644, kFix1_175875602,
    kFix1_501321110 - kFix0_899976223 - kFix0_390180644 + kFix1_175875602};
inline constexpr std::int32_t kOdd3[4] = {
    kFix1_175875602 - kFix1_961570560, kFix1_175875602 - kFix2_562915447,
    kFix3_072711026 - kFix2_562915447 - kFix1_961570560 + kFix1_175875602, kFix1_175875602};
inline constexpr std::int32_t kOdd5[4] = {
    kFix1_175875602, kFix2_053119869 - kFix2_562915447 - kFix0_390180644 + kFix1_175875602,
    kFix1_175875602 - kFix2_562915447, kFix1_175875602 - kFix0_390180644};
inline constexpr std::int32_t kOdd7[4] = {
    kFix0_298631336 - kFix0_899976223 - kFix1_961570560 + kFix1_175875602, kFix1_175875602,
    kFix1_175875602 - kFix1_961570560, kFix1_175875602 - kFix0_899976223};

constexpr bool Jpeg_FitsPmaddwd(const std::int32_t *w, int n) {
    for (int i = 0; i < n; ++i) {
        if (w[i] < -32767 || w[i] > 32767) return false;
    }
    return true;
}
static_assert(Jpeg_FitsPmaddwd(kEven2, 2) && Jpeg_FitsPmaddwd(kEven6, 2) &&
                  Jpeg_FitsPmaddwd(kOdd1, 4) && Jpeg_FitsPmaddwd(kOdd3, 4) &&
                  Jpeg_FitsPmaddwd(kOdd5, 4) && Jpeg_FitsPmaddwd(kOdd7, 4),
              "every weight must be a signed 16-bit pmaddwd operand");
