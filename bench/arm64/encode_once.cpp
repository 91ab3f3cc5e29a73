// One encode of a picture between two marker calls, for the guest
// instruction counts of scripts/arm64-instructions.sh (qemu-aarch64 with
// bench/arm64/count_plugin.c, which counts what runs between
// rjcount_begin and rjcount_end).
//
//   encode_once ours-neon|ours-plain|turbo PNG 420|422|444|grey QUALITY
//
// The picture is read as the benchmark reads it (bottom-up BGR, or grey
// through the library's weights) and encoded once untimed before the
// counted encode, so first-use work (libjpeg-turbo's SIMD detection) is
// not counted. libjpeg-turbo's level comes from its environment
// (JSIMD_FORCENONE=1 for its C code), as in the benchmark. Prints the
// stream's length (which must not change between the two encodes), the
// number of MCUs and of blocks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_images.h"
#include "encoder/entry_point.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"
#include "turbo_encoder.h"

namespace {

// The counter's markers: distinct bodies, so no pass folds them together.
volatile int g_marker;
extern "C" __attribute__((noipa)) void rjcount_begin() {
    g_marker = 1;
}
extern "C" __attribute__((noipa)) void rjcount_end() {
    g_marker = 2;
}

int Usage() {
    (void)std::fprintf(stderr,
                       "usage: encode_once ours-neon|ours-plain|turbo PNG 420|422|444|grey Q\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) return Usage();
    const std::string codec = argv[1];
    const std::string layout = argv[3];
    const int quality = std::atoi(argv[4]);
    int sampling = -1;
    if (layout == "420") {
        sampling = JPEG_SUBSAMPLE_H2V2;
    } else if (layout == "422") {
        sampling = JPEG_SUBSAMPLE_H2V1;
    } else if (layout == "444") {
        sampling = JPEG_SUBSAMPLE_H1V1;
    } else if (layout != "grey") {
        return Usage();
    }
    if (codec != "ours-neon" && codec != "ours-plain" && codec != "turbo") return Usage();

    const rjbench::Raster photo = rjbench::LoadPngAsBgr(argv[2]);
    const rjbench::Raster raster = sampling < 0 ? rjbench::ToGrey(photo) : photo;

    std::size_t sizes[2] = {};
    if (codec == "turbo") {
        rjbench::TurboEncoder turbo(raster);
        sizes[0] = turbo.Encode(sampling, quality);
        rjcount_begin();
        sizes[1] = turbo.Encode(sampling, quality);
        rjcount_end();
    } else {
        const JpegCpuLevel level = codec == "ours-neon" ? JPEG_CPU_NEON : JPEG_CPU_PLAIN;
        std::vector<std::uint8_t> out(std::size_t{raster.stride} * raster.height + (1U << 20));
        JpegEncodeParam param{};
        param.srcData = raster.pixels.data();
        param.srcSize = static_cast<std::uint32_t>(raster.pixels.size());
        param.width = raster.width;
        param.height = raster.height;
        param.bitsPerPixel = static_cast<std::uint16_t>(raster.bitsPerPixel);
        param.colorOrder = JPEG_COLOR_BGR;
        param.quality = static_cast<std::uint8_t>(quality);
        param.subsampling =
            static_cast<std::uint8_t>(sampling < 0 ? JPEG_SUBSAMPLE_H2V2 : sampling);
        for (int i = 0; i < 2; ++i) {
            param.dstData = out.data();
            param.dstSize = static_cast<std::uint32_t>(out.size());
            if (i == 1) rjcount_begin();
            const std::uint16_t rc = Jpeg_EncodeAtLevel(&param, JPEG_MODE_ENCODE, level);
            if (i == 1) rjcount_end();
            if (rc != 0) {
                (void)std::fprintf(stderr, "encode_once: rasterjpeg failed: 0x%04X\n", rc);
                return 1;
            }
            sizes[i] = param.dstSize;
        }
    }
    if (sizes[0] != sizes[1]) {
        (void)std::fprintf(stderr, "encode_once: the two encodes differ\n");
        return 1;
    }
    // The units the per-stage figures are divided by; libjpeg-turbo pads
    // the picture to whole MCUs as we do.
    const std::uint32_t mcuWidth = sampling == JPEG_SUBSAMPLE_H1V1 || sampling < 0 ? 8 : 16;
    const std::uint32_t mcuHeight = sampling == JPEG_SUBSAMPLE_H2V2 ? 16 : 8;
    const std::uint32_t blocksPerMcu = sampling < 0                      ? 1
                                       : sampling == JPEG_SUBSAMPLE_H2V2 ? 6
                                       : sampling == JPEG_SUBSAMPLE_H2V1 ? 4
                                                                         : 3;
    const std::uint32_t mcus =
        ((raster.width + mcuWidth - 1) / mcuWidth) * ((raster.height + mcuHeight - 1) / mcuHeight);
    std::printf("bytes %zu mcus %u blocks %u\n", sizes[1], mcus, mcus * blocksPerMcu);
    return 0;
}
