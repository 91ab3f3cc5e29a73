// libjpeg-turbo as the benchmark's peer: one encoder per picture, created
// once, that encodes the picture as often as asked into one reused buffer
// (so no encode includes an allocation). The benchmark times it; the
// AArch64 instruction driver counts it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

// jpeglib.h uses size_t and FILE without including their headers.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "bench_images.h"

namespace rjbench {

class TurboEncoder {
  public:
    explicit TurboEncoder(const Raster &raster);
    ~TurboEncoder();
    TurboEncoder(const TurboEncoder &) = delete;
    TurboEncoder &operator=(const TurboEncoder &) = delete;

    // One baseline encode with JDCT_ISLOW, the standard Huffman tables
    // (optimize_coding off) and jpeg_set_quality(quality, TRUE); sampling is
    // a JPEG_SUBSAMPLE_* value, or negative for grey. Returns the stream's
    // length.
    std::size_t Encode(int sampling, int quality);

  private:
    // A destination over one buffer: every encode starts at its beginning.
    struct Dest {
        jpeg_destination_mgr mgr{};
        std::vector<JOCTET> buffer;
        std::size_t length = 0;  // the last stream's length
    };
    static void Init(j_compress_ptr cinfo);
    static boolean Empty(j_compress_ptr cinfo);
    static void Term(j_compress_ptr cinfo);

    jpeg_compress_struct cinfo_{};
    jpeg_error_mgr jerr_{};
    std::vector<JSAMPROW> rows_;
    Dest dest_;
    const Raster *raster_;
};

}  // namespace rjbench
