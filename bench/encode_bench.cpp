// Encode time of rasterjpeg against libjpeg-turbo on the same work, at one
// CPU level per run.
//
// libjpeg-turbo reads its SIMD level from the environment once, at its first
// use, so a process can only time one of its levels: scripts/bench.sh runs
// this program three times, and each run pairs one of our levels with the
// matching one of theirs:
//
//   --level=avx2   (no variable)          our AVX2 kernels against its AVX2 code
//   --level=ssse3  JSIMD_FORCESSE2=1      our SSSE3/SSE4.1 kernels against its SSE2 code
//   --level=plain  JSIMD_FORCENONE=1      our portable code against its C code
//
// Both codecs get the same bottom-up raster (BGR, or grey for the grey
// cases), the same quality and sampling, baseline with the standard Huffman
// tables, JDCT_ISLOW, optimize_coding off. libjpeg-turbo reads the rows
// through row pointers (JCS_EXT_BGR) and writes into one reused buffer, so
// neither side times an allocation. Within a run everything is on one thread
// and the repetitions of all cases are interleaved at random (Google
// Benchmark's random interleaving); each figure is the fastest repetition,
// the one least disturbed by the rest of the machine.
//
// Cases at every level (ours through Jpeg_EncodeAtLevel):
//   flower      the 2268 x 1512 photograph: 4:2:0, 4:2:2, 4:4:4 and grey at
//               q75, 4:2:0, 4:2:2 and 4:4:4 at q90
//   photos500   three 500 x 500 photographs at q95, 4:2:0, one after another
//   a4page      a synthetic A4 page at 300 dpi, 4:2:0 q75
//   .../bands16 the same work through the band encoder in bands of 16 rows
//               (a4page 4:2:0, flower 4:2:0, 4:4:4 and grey), to set beside
//               the one call's row of the same run
//   .../cold    the same work with the caches evicted before every encode
//               (a buffer larger than the caches is written, untimed), as in
//               a driver that does other work between pages
// Cases of the AVX2 run only (ours through Jpeg_EncodeStart, as a driver
// calls it, at the level the CPU supports):
//   measure+encode  the driver's sequence, measure then encode, against ONE
//                   libjpeg-turbo encode
//   small16, small64  16 x 16 and 64 x 64 crops of the flower, 4:2:0 q75,
//                   one call each
//   band4960        three 4960 x 128 bands of the A4 page at 600 dpi, each
//                   its own image, 4:2:0 q75 (ours through Jpeg_EncodeAtLevel)
//   .../exact       an encode into exactly the measured size (the measure
//                   once, untimed after the first iteration), at the run's
//                   level, against one libjpeg-turbo encode
//
// Output on stdout, one CSV row per case (with a header line):
//   level,case,ours_ms,theirs_ms,ratio
// where ratio = our time / theirs (below 1: we are faster). Progress and the
// Google Benchmark lines (--show_runs) go to stderr. Exits 77 when the CPU
// lacks the requested level.
//
// Pictures: RASTERJPEG_FLOWER and RASTERJPEG_PHOTOS500 (a directory holding
// the three *_srgb8.png files) override Debian's libjxl-testdata paths;
// RASTERJPEG_EVICT_MB sets the eviction buffer (default 64 MiB).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_images.h"
#include "encoder/band.h"
#include "encoder/entry_point.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"
#include "turbo_encoder.h"

namespace {

using rjbench::Raster;
using rjbench::TurboEncoder;

}  // namespace

// Not inlined, and outside the anonymous namespace, so that its calls have
// a name of their own in callgrind (scripts/per-call-instructions.sh
// CASE EncodeIntoExactSize).
__attribute__((noinline)) std::uint16_t EncodeIntoExactSize(JpegEncodeParam *param,
                                                            JpegCpuLevel level) {
    return Jpeg_EncodeAtLevel(param, JPEG_MODE_ENCODE, level);
}

namespace {

// What our side does per iteration, and through which entry.
enum class Work {
    kEncodeAtLevel,      // one encode, Jpeg_EncodeAtLevel at the run's level
    kMeasureThenEncode,  // Jpeg_EncodeStart measure, then encode
    kEncodeStart,        // one encode through Jpeg_EncodeStart
    kBands16,            // the band encoder at the run's level, 16 rows a band
    kExactSize,          // an encode into exactly the measured size, at the run's level
};

struct Case {
    std::string name;
    std::vector<const Raster *> rasters;  // encoded one after another per iteration
    int sampling;                         // JPEG_SUBSAMPLE_*, or -1 for grey
    int quality;
    Work work;
    bool cold;
};

// ---- cache eviction ----------------------------------------------------------

// Written through before a cold encode: every line of it becomes dirty, so
// whatever the encoder left in the caches (tables, code, the picture) is
// gone. The writes are untimed.
class Evictor {
  public:
    Evictor() {
        const char *mb = std::getenv("RASTERJPEG_EVICT_MB");
        long megabytes = mb != nullptr ? std::strtol(mb, nullptr, 10) : 64;
        if (megabytes <= 0) megabytes = 64;
        buffer_.assign(static_cast<std::size_t>(megabytes) << 20, 1);
    }
    void Evict() {
        for (std::size_t i = 0; i < buffer_.size(); i += 64)
            buffer_[i] = static_cast<std::uint8_t>(buffer_[i] + 1);
        benchmark::ClobberMemory();
    }
    std::size_t Bytes() const { return buffer_.size(); }

  private:
    std::vector<std::uint8_t> buffer_;
};

Evictor &TheEvictor() {
    static Evictor evictor;
    return evictor;
}

// ---- rasterjpeg side ---------------------------------------------------------

class OurEncoder {
  public:
    explicit OurEncoder(const Raster &raster) {
        param_.srcData = raster.pixels.data();
        param_.srcSize = static_cast<std::uint32_t>(raster.pixels.size());
        param_.width = raster.width;
        param_.height = raster.height;
        param_.bitsPerPixel = static_cast<std::uint16_t>(raster.bitsPerPixel);
        param_.colorOrder = JPEG_COLOR_BGR;
        output_.resize(std::size_t{raster.stride} * raster.height + (1U << 20));
        stride_ = raster.stride;
    }

    std::size_t Run(int sampling, int quality, Work work, JpegCpuLevel level) {
        param_.quality = static_cast<std::uint8_t>(quality);
        param_.subsampling =
            static_cast<std::uint8_t>(sampling < 0 ? JPEG_SUBSAMPLE_H2V2 : sampling);
        if (work == Work::kMeasureThenEncode) Call(JPEG_MODE_MEASURE, work, level);
        if (work == Work::kBands16) return Bands(level);
        if (work == Work::kExactSize) return Exact(level);
        Call(JPEG_MODE_ENCODE, work, level);
        return param_.dstSize;
    }

  private:
    // The driver's second call: the stream's length is measured once (not
    // timed after the first iteration), then every encode gets exactly that
    // much room, through EncodeIntoExactSize so that callgrind can count
    // these calls apart from the measure.
    std::size_t Exact(JpegCpuLevel level) {
        if (exactSize_ == 0) {
            param_.dstData = nullptr;
            param_.dstSize = 0;
            if (Jpeg_EncodeAtLevel(&param_, JPEG_MODE_MEASURE, level) != 0) std::abort();
            exactSize_ = param_.dstSize;
        }
        param_.dstData = output_.data();
        param_.dstSize = exactSize_;
        const std::uint16_t rc = EncodeIntoExactSize(&param_, level);
        if (rc != 0 || param_.dstSize != exactSize_) {
            (void)std::fprintf(stderr, "rasterjpeg exact-size encode failed: 0x%04X\n", rc);
            std::abort();
        }
        return param_.dstSize;
    }

    // The image as a driver hands it over: bands of 16 rows from the top,
    // each a bottom-up DIB band straight over the raster, their bytes one
    // after the other in the output.
    std::size_t Bands(JpegCpuLevel level) {
        param_.dstData = output_.data();
        param_.dstSize = static_cast<std::uint32_t>(output_.size());
        JpegBandEncoder enc;
        if (Jpeg_BandBeginAtLevel(&enc, &param_, JPEG_MODE_ENCODE, level) != 0) std::abort();
        std::size_t length = param_.dstSize;
        const std::int32_t stride = -static_cast<std::int32_t>(stride_);
        for (std::uint32_t y = 0; y < param_.height; y += 16) {
            const std::uint32_t n = param_.height - y < 16 ? param_.height - y : 16;
            const std::uint8_t *top = param_.srcData + std::size_t{param_.height - 1 - y} * stride_;
            auto room = static_cast<std::uint32_t>(output_.size() - length);
            const std::uint16_t rc =
                Jpeg_BandWrite(&enc, top, stride, n, output_.data() + length, &room);
            if (rc != 0) {
                (void)std::fprintf(stderr, "rasterjpeg band failed: 0x%04X\n", rc);
                std::abort();
            }
            length += room;
        }
        return length;
    }

    void Call(std::uint8_t mode, Work work, JpegCpuLevel level) {
        param_.dstData = output_.data();
        param_.dstSize = static_cast<std::uint32_t>(output_.size());
        const std::uint16_t rc = work == Work::kEncodeAtLevel
                                     ? Jpeg_EncodeAtLevel(&param_, mode, level)
                                     : Jpeg_EncodeStart(&param_, mode);
        if (rc != 0) {
            (void)std::fprintf(stderr, "rasterjpeg failed: 0x%04X\n", rc);  // aborting anyway
            std::abort();
        }
    }

    JpegEncodeParam param_{};
    std::vector<std::uint8_t> output_;
    std::uint32_t stride_ = 0;
    std::uint32_t exactSize_ = 0;  // measured by the first exact-size run
};

// ---- running a case ------------------------------------------------------------

template <typename Encoder, typename Encode>
void Iterate(benchmark::State &state, const Case &c, Encode encode) {
    std::vector<std::unique_ptr<Encoder>> encoders;
    for (const Raster *r : c.rasters)
        encoders.push_back(std::make_unique<Encoder>(*r));
    std::size_t bytes = 0;
    for ([[maybe_unused]] auto _ : state) {
        for (auto &encoder : encoders) {
            if (c.cold) {
                state.PauseTiming();
                TheEvictor().Evict();
                state.ResumeTiming();
            }
            bytes += encode(*encoder);
        }
        benchmark::DoNotOptimize(bytes);
    }
}

void RunOurs(benchmark::State &state, const Case &c, JpegCpuLevel level) {
    Iterate<OurEncoder>(state, c, [&c, level](OurEncoder &e) {
        return e.Run(c.sampling, c.quality, c.work, level);
    });
}

void RunTheirs(benchmark::State &state, const Case &c) {
    Iterate<TurboEncoder>(state, c,
                          [&c](TurboEncoder &e) { return e.Encode(c.sampling, c.quality); });
}

// Keeps the fastest repetition of every benchmark, by name.
class BestReporter : public benchmark::ConsoleReporter {
  public:
    explicit BestReporter(bool showRuns) : showRuns_(showRuns) {
        SetOutputStream(&std::cerr);
        SetErrorStream(&std::cerr);
    }
    bool ReportContext(const Context &context) override {
        return showRuns_ ? ConsoleReporter::ReportContext(context) : true;
    }
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::string name = run.benchmark_name();
            const std::size_t suffix = name.find("/real_time");  // added by UseRealTime
            if (suffix != std::string::npos) name.erase(suffix);
            double &best = best_[name];
            if (best == 0 || seconds < best) best = seconds;
        }
        if (showRuns_) {
            ConsoleReporter::ReportRuns(runs);
        } else {
            (void)std::fputc('.', stderr);  // progress while the repetitions run
        }
    }
    double Best(const std::string &name) const {
        const auto it = best_.find(name);
        return it == best_.end() ? 0 : it->second;
    }

  private:
    bool showRuns_;
    std::map<std::string, double> best_;
};

struct LevelName {
    const char *flag;   // --level=...
    const char *label;  // the table's row label
    JpegCpuLevel level;
};
constexpr LevelName kLevels[] = {
    {"avx2", "AVX2 vs AVX2", JPEG_CPU_AVX2},
    {"ssse3", "SSSE3 vs SSE2", JPEG_CPU_SSSE3},
    {"plain", "plain vs C", JPEG_CPU_PLAIN},
};

std::string PhotoPath(const char *file) {
    const char *dir = std::getenv("RASTERJPEG_PHOTOS500");
    return std::string(dir != nullptr ? dir
                                      : "/usr/share/libjxl-testdata/external/wesaturate/500px") +
           "/" + file;
}

}  // namespace

int main(int argc, char **argv) {
    const LevelName *level = &kLevels[0];
    bool showRuns = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strncmp(arg, "--level=", 8) == 0) {
            level = nullptr;
            for (const LevelName &l : kLevels) {
                if (std::strcmp(arg + 8, l.flag) == 0) level = &l;
            }
            if (level == nullptr) {
                (void)std::fprintf(stderr, "encode_bench: --level=avx2|ssse3|plain\n");
                return 2;
            }
        } else if (std::strcmp(arg, "--show_runs") == 0) {
            showRuns = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (level->level > Jpeg_DetectCpuLevel()) {
        (void)std::fprintf(stderr, "encode_bench: this CPU has no %s level\n", level->flag);
        return 77;
    }

    const char *flowerPath = std::getenv("RASTERJPEG_FLOWER");
    static const Raster flower = rjbench::LoadPngAsBgr(
        flowerPath != nullptr ? flowerPath : "/usr/share/libjxl-testdata/jxl/flower/flower.png");
    static const Raster flowerGrey = rjbench::ToGrey(flower);
    static const Raster page = rjbench::MakeA4Page(flower);
    static const std::vector<Raster> photos = {
        rjbench::LoadPngAsBgr(PhotoPath("cvo9xd_keong_macan_srgb8.png")),
        rjbench::LoadPngAsBgr(PhotoPath("tmshre_riaphotographs_srgb8.png")),
        rjbench::LoadPngAsBgr(PhotoPath("u76c0g_bliznaca_srgb8.png")),
    };
    static const Raster small16 = rjbench::Crop(flower, 1100, 700, 16, 16);
    static const Raster small64 = rjbench::Crop(flower, 1100, 700, 64, 64);
    // Bands of an A4 page at 600 dpi as separate images (4960 x 128, the
    // 300-dpi page with every pixel doubled across): text, line art and
    // photograph rows.
    static const std::vector<Raster> pageBands = {
        rjbench::DoubleWidth(rjbench::Crop(page, 0, 400, page.width, 128)),
        rjbench::DoubleWidth(rjbench::Crop(page, 0, 1600, page.width, 128)),
        rjbench::DoubleWidth(rjbench::Crop(page, 0, 2800, page.width, 128)),
    };
    const std::vector<const Raster *> bandSet = {&pageBands[0], &pageBands[1], &pageBands[2]};
    const std::vector<const Raster *> photoSet = {&photos[0], &photos[1], &photos[2]};

    static std::vector<Case> cases;
    const Work at = Work::kEncodeAtLevel;
    for (bool cold : {false, true}) {
        const char *suffix = cold ? "/cold" : "";
        const std::string s = suffix;
        cases.push_back({"flower/420/q75" + s, {&flower}, JPEG_SUBSAMPLE_H2V2, 75, at, cold});
        if (!cold) {
            cases.push_back({"flower/422/q75", {&flower}, JPEG_SUBSAMPLE_H2V1, 75, at, false});
            cases.push_back({"flower/444/q75", {&flower}, JPEG_SUBSAMPLE_H1V1, 75, at, false});
            cases.push_back({"flower/grey/q75", {&flowerGrey}, -1, 75, at, false});
            cases.push_back({"flower/420/q90", {&flower}, JPEG_SUBSAMPLE_H2V2, 90, at, false});
            cases.push_back({"flower/422/q90", {&flower}, JPEG_SUBSAMPLE_H2V1, 90, at, false});
            cases.push_back({"flower/444/q90", {&flower}, JPEG_SUBSAMPLE_H1V1, 90, at, false});
            cases.push_back({"a4page/420/q75", {&page}, JPEG_SUBSAMPLE_H2V2, 75, at, false});
            // The same pages in bands of 16 rows, beside the one call.
            const Work bands = Work::kBands16;
            cases.push_back(
                {"a4page/420/q75/bands16", {&page}, JPEG_SUBSAMPLE_H2V2, 75, bands, false});
            cases.push_back(
                {"flower/420/q75/bands16", {&flower}, JPEG_SUBSAMPLE_H2V2, 75, bands, false});
            cases.push_back(
                {"flower/444/q75/bands16", {&flower}, JPEG_SUBSAMPLE_H1V1, 75, bands, false});
            cases.push_back({"flower/grey/q75/bands16", {&flowerGrey}, -1, 75, bands, false});
        }
        cases.push_back({"photos500/420/q95" + s, photoSet, JPEG_SUBSAMPLE_H2V2, 95, at, cold});
    }
    if (level->level == JPEG_CPU_AVX2) {
        cases.push_back({"flower/420/q75/measure+encode",
                         {&flower},
                         JPEG_SUBSAMPLE_H2V2,
                         75,
                         Work::kMeasureThenEncode,
                         false});
        cases.push_back(
            {"small16/420/q75", {&small16}, JPEG_SUBSAMPLE_H2V2, 75, Work::kEncodeStart, false});
        cases.push_back(
            {"small64/420/q75", {&small64}, JPEG_SUBSAMPLE_H2V2, 75, Work::kEncodeStart, false});
        // Encodes into exactly the measured size, beside the same encodes
        // with room to spare.
        const Work exact = Work::kExactSize;
        cases.push_back({"band4960/420/q75", bandSet, JPEG_SUBSAMPLE_H2V2, 75, at, false});
        cases.push_back({"flower/420/q75/exact", {&flower}, JPEG_SUBSAMPLE_H2V2, 75, exact, false});
        cases.push_back(
            {"photos500/420/q95/exact", photoSet, JPEG_SUBSAMPLE_H2V2, 95, exact, false});
        cases.push_back({"band4960/420/q75/exact", bandSet, JPEG_SUBSAMPLE_H2V2, 75, exact, false});
        cases.push_back(
            {"small64/420/q75/exact", {&small64}, JPEG_SUBSAMPLE_H2V2, 75, exact, false});
    }
    const JpegCpuLevel cpu = level->level;
    for (const Case &c : cases) {
        benchmark::RegisterBenchmark((c.name + "|ours").c_str(), [&c, cpu](benchmark::State &s) {
            RunOurs(s, c, cpu);
        })->UseRealTime();
        benchmark::RegisterBenchmark((c.name + "|theirs").c_str(), [&c](benchmark::State &s) {
            RunTheirs(s, c);
        })->UseRealTime();
    }

    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    BestReporter reporter(showRuns);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    (void)std::fputc('\n', stderr);  // ends the progress dots

    std::printf("level,case,ours_ms,theirs_ms,ratio\n");
    for (const Case &c : cases) {
        const double ours = reporter.Best(c.name + "|ours");
        const double theirs = reporter.Best(c.name + "|theirs");
        if (ours == 0 || theirs == 0) continue;  // filtered out
        std::printf("%s,%s,%.4f,%.4f,%.3f\n", level->label, c.name.c_str(), ours * 1e3,
                    theirs * 1e3, ours / theirs);
    }
    (void)std::fprintf(stderr, "eviction buffer for the cold cases: %zu MiB\n",
                       TheEvictor().Bytes() >> 20);
    benchmark::Shutdown();
    return 0;
}
