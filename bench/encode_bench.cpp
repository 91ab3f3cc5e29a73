// Encode throughput of rasterjpeg against libjpeg-turbo on the same work.
//
// Both codecs get the same bottom-up raster (BGR, or grey for the grey
// cases), the same quality and sampling, baseline with the standard Huffman
// tables, JDCT_ISLOW, optimize_coding off. libjpeg-turbo reads the rows
// through row pointers (JCS_EXT_BGR) and writes into one reused buffer, so
// neither side times an allocation. Everything runs in one process on one
// thread; the repetitions of all cases are interleaved at random (Google
// Benchmark's random interleaving), and each case's figure is the fastest
// repetition, the one least disturbed by the rest of the machine.
//
// At the end a table gives, per case, megapixels per second of both and
// the ratio of our time to theirs (below 1: we are faster).
//
// Cases: the flower photograph and a synthetic A4 page at 300 dpi, each in
// 4:2:0, 4:2:2, 4:4:4 and grey at quality 75 and 90; measure mode; and the
// measure-then-encode sequence of a driver (libjpeg-turbo doing the same
// two passes: a counting pass into a discarding destination, then the
// encode).
//
// The flower photograph is found through RASTERJPEG_FLOWER or Debian's
// libjxl-testdata path; scripts/bench.sh installs that package.

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_images.h"
#include "encoder/cpu_features.h"
#include "encoder/entry_point.h"
#include "rasterjpeg.h"

namespace {

using rjbench::Raster;

enum class Work { kEncode, kMeasure, kMeasureEncode };
enum class Codec { kOurs, kOursPlain, kTurbo };

struct Case {
    std::string image;  // "flower" or "a4page"
    const Raster *raster;
    int sampling;  // JPEG_SUBSAMPLE_*, or -1 for grey
    int quality;
    Work work;
};

// ---- libjpeg-turbo side ----------------------------------------------------

// A destination over one buffer that lives as long as the benchmark: every
// encode starts at its beginning. In counting mode the buffer is small and
// is simply reused whenever it fills, the bytes being thrown away.
struct TurboDest {
    jpeg_destination_mgr mgr{};
    std::vector<JOCTET> buffer;
    std::size_t flushed = 0;  // bytes passed on by empty_output_buffer
    std::size_t length = 0;   // the last stream's length
    bool counting = false;
};

void TurboInit(j_compress_ptr cinfo) {
    auto *d = reinterpret_cast<TurboDest *>(cinfo->dest);
    d->mgr.next_output_byte = d->buffer.data();
    d->mgr.free_in_buffer = d->buffer.size();
    d->flushed = 0;
}

boolean TurboEmpty(j_compress_ptr cinfo) {
    auto *d = reinterpret_cast<TurboDest *>(cinfo->dest);
    if (!d->counting) {
        (void)std::fprintf(stderr, "libjpeg-turbo output buffer too small\n");  // aborting anyway
        std::abort();
    }
    d->flushed += d->buffer.size();
    d->mgr.next_output_byte = d->buffer.data();
    d->mgr.free_in_buffer = d->buffer.size();
    return TRUE;
}

void TurboTerm(j_compress_ptr cinfo) {
    auto *d = reinterpret_cast<TurboDest *>(cinfo->dest);
    d->length = d->flushed + (d->buffer.size() - d->mgr.free_in_buffer);
}

class TurboEncoder {
  public:
    explicit TurboEncoder(const Raster &raster) {
        cinfo_.err = jpeg_std_error(&jerr_);
        jpeg_create_compress(&cinfo_);
        // Bottom-up storage: image row y is stored row height - 1 - y.
        rows_.resize(raster.height);
        for (std::uint32_t y = 0; y < raster.height; ++y) {
            rows_[y] = const_cast<JSAMPROW>(
                &raster.pixels[std::size_t{raster.height - 1 - y} * raster.stride]);
        }
        full_.buffer.resize(std::size_t{raster.stride} * raster.height + (1U << 20));
        count_.buffer.resize(1U << 16);
        count_.counting = true;
        for (TurboDest *d : {&full_, &count_}) {
            d->mgr.init_destination = TurboInit;
            d->mgr.empty_output_buffer = TurboEmpty;
            d->mgr.term_destination = TurboTerm;
        }
        raster_ = &raster;
    }
    ~TurboEncoder() { jpeg_destroy_compress(&cinfo_); }
    TurboEncoder(const TurboEncoder &) = delete;
    TurboEncoder &operator=(const TurboEncoder &) = delete;

    std::size_t Encode(int sampling, int quality, bool counting) {
        TurboDest *dest = counting ? &count_ : &full_;
        cinfo_.dest = &dest->mgr;
        cinfo_.image_width = raster_->width;
        cinfo_.image_height = raster_->height;
        const bool grey = sampling < 0;
        cinfo_.input_components = grey ? 1 : 3;
        cinfo_.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo_);
        cinfo_.dct_method = JDCT_ISLOW;
        cinfo_.optimize_coding = FALSE;
        jpeg_set_quality(&cinfo_, quality, TRUE);
        if (!grey) {
            const int h = sampling == JPEG_SUBSAMPLE_H1V1 ? 1 : 2;
            const int v = sampling == JPEG_SUBSAMPLE_H2V2 ? 2 : 1;
            cinfo_.comp_info[0].h_samp_factor = h;
            cinfo_.comp_info[0].v_samp_factor = v;
            for (int c = 1; c < 3; ++c) {
                cinfo_.comp_info[c].h_samp_factor = 1;
                cinfo_.comp_info[c].v_samp_factor = 1;
            }
        }
        jpeg_start_compress(&cinfo_, TRUE);
        while (cinfo_.next_scanline < cinfo_.image_height) {
            jpeg_write_scanlines(&cinfo_, &rows_[cinfo_.next_scanline],
                                 cinfo_.image_height - cinfo_.next_scanline);
        }
        jpeg_finish_compress(&cinfo_);
        return dest->length;
    }

  private:
    jpeg_compress_struct cinfo_{};
    jpeg_error_mgr jerr_{};
    std::vector<JSAMPROW> rows_;
    TurboDest full_;
    TurboDest count_;
    const Raster *raster_ = nullptr;
};

// ---- rasterjpeg side ---------------------------------------------------------

class OurEncoder {
  public:
    OurEncoder(const Raster &raster, bool plain) : plain_(plain) {
        param_.srcData = raster.pixels.data();
        param_.srcSize = static_cast<std::uint32_t>(raster.pixels.size());
        param_.width = raster.width;
        param_.height = raster.height;
        param_.bitsPerPixel = static_cast<std::uint16_t>(raster.bitsPerPixel);
        param_.colorOrder = JPEG_COLOR_BGR;
        output_.resize(std::size_t{raster.stride} * raster.height + (1U << 20));
    }

    std::size_t Run(int sampling, int quality, std::uint8_t mode) {
        param_.quality = static_cast<std::uint8_t>(quality);
        param_.subsampling =
            static_cast<std::uint8_t>(sampling < 0 ? JPEG_SUBSAMPLE_H2V2 : sampling);
        param_.dstData = output_.data();
        param_.dstSize = static_cast<std::uint32_t>(output_.size());
        const std::uint16_t rc = plain_ ? Jpeg_EncodeAtLevel(&param_, mode, JPEG_CPU_PLAIN)
                                        : Jpeg_EncodeStart(&param_, mode);
        if (rc != 0) {
            (void)std::fprintf(stderr, "Jpeg_EncodeStart failed: 0x%04X\n", rc);  // aborting anyway
            std::abort();
        }
        return param_.dstSize;
    }

  private:
    JpegEncodeParam param_{};
    std::vector<std::uint8_t> output_;
    bool plain_;
};

// ---- cases and the table -----------------------------------------------------

const char *SamplingName(int sampling) {
    switch (sampling) {
        case JPEG_SUBSAMPLE_H2V2:
            return "420";
        case JPEG_SUBSAMPLE_H2V1:
            return "422";
        case JPEG_SUBSAMPLE_H1V1:
            return "444";
        default:
            return "grey";
    }
}

const char *WorkName(Work work) {
    switch (work) {
        case Work::kEncode:
            return "encode";
        case Work::kMeasure:
            return "measure";
        default:
            return "measure+encode";
    }
}

const char *CodecName(Codec codec) {
    switch (codec) {
        case Codec::kOurs:
            return "rasterjpeg";
        case Codec::kOursPlain:
            return "rasterjpeg-plain";
        default:
            return "libjpeg-turbo";
    }
}

std::string CaseName(const Case &c) {
    return c.image + "/" + SamplingName(c.sampling) + "/q" + std::to_string(c.quality) + "/" +
           WorkName(c.work);
}

struct Result {
    double bestSeconds = 0;  // fastest repetition, per iteration
    double megapixels = 0;
    double bytes = 0;
};
void RunCase(benchmark::State &state, const Case &c, Codec codec) {
    std::size_t bytes = 0;
    if (codec == Codec::kTurbo) {
        TurboEncoder turbo(*c.raster);
        for ([[maybe_unused]] auto _ : state) {
            if (c.work != Work::kEncode) bytes = turbo.Encode(c.sampling, c.quality, true);
            if (c.work != Work::kMeasure) bytes = turbo.Encode(c.sampling, c.quality, false);
            benchmark::DoNotOptimize(bytes);
        }
    } else {
        OurEncoder ours(*c.raster, codec == Codec::kOursPlain);
        for ([[maybe_unused]] auto _ : state) {
            if (c.work != Work::kEncode) bytes = ours.Run(c.sampling, c.quality, JPEG_MODE_MEASURE);
            if (c.work != Work::kMeasure) bytes = ours.Run(c.sampling, c.quality, JPEG_MODE_ENCODE);
            benchmark::DoNotOptimize(bytes);
        }
    }
    const double pixels = double(c.raster->width) * c.raster->height;
    state.counters["MP/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(bytes);
}

// Collects the individual repetitions (not the aggregates) and keeps the
// fastest of each benchmark.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    explicit TableReporter(bool showRuns) : showRuns_(showRuns) {}
    bool ReportContext(const Context &context) override {
        return showRuns_ ? ConsoleReporter::ReportContext(context) : true;
    }
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // The name without the "/real_time" suffix that UseRealTime adds.
            std::string name = run.benchmark_name();
            const std::size_t suffix = name.find("/real_time");
            if (suffix != std::string::npos) name.erase(suffix);
            Result &r = results_[name];
            if (r.bestSeconds == 0 || seconds < r.bestSeconds) r.bestSeconds = seconds;
            const auto bytes = run.counters.find("bytes");
            if (bytes != run.counters.end()) r.bytes = bytes->second;
        }
        if (showRuns_) {
            ConsoleReporter::ReportRuns(runs);
        } else {
            (void)std::fputc('.', stderr);  // progress while the repetitions run
        }
    }

    // The fastest repetition of each benchmark, by "<case>|<codec>".
    const std::map<std::string, Result> &Results() const { return results_; }

  private:
    bool showRuns_;
    std::map<std::string, Result> results_;
};

}  // namespace

int main(int argc, char **argv) {
    const char *flowerPath = std::getenv("RASTERJPEG_FLOWER");
    const std::string flowerFile =
        flowerPath != nullptr ? flowerPath : "/usr/share/libjxl-testdata/jxl/flower/flower.png";
    bool withPlain = false;
    bool showRuns = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--with_plain") == 0) {
            withPlain = true;  // also time the portable code path
        } else if (std::strcmp(argv[i], "--show_runs") == 0) {
            showRuns = true;  // Google Benchmark's own line per repetition
        } else {
            args.push_back(argv[i]);
        }
    }
    int benchArgc = static_cast<int>(args.size());

    static const Raster flower = rjbench::LoadPngAsBgr(flowerFile);
    static const Raster page = rjbench::MakeA4Page(flower);
    static const Raster flowerGrey = rjbench::ToGrey(flower);
    static const Raster pageGrey = rjbench::ToGrey(page);

    static std::vector<Case> cases;
    for (const auto &[name, colour, grey] :
         {std::tuple{"flower", &flower, &flowerGrey}, std::tuple{"a4page", &page, &pageGrey}}) {
        for (int q : {75, 90}) {
            for (int s : {JPEG_SUBSAMPLE_H2V2, JPEG_SUBSAMPLE_H2V1, JPEG_SUBSAMPLE_H1V1, -1}) {
                cases.push_back({name, s < 0 ? grey : colour, s, q, Work::kEncode});
            }
        }
        cases.push_back({name, colour, JPEG_SUBSAMPLE_H2V2, 75, Work::kMeasure});
        cases.push_back({name, colour, JPEG_SUBSAMPLE_H2V2, 75, Work::kMeasureEncode});
    }
    std::vector<Codec> codecs{Codec::kOurs, Codec::kTurbo};
    if (withPlain) codecs.push_back(Codec::kOursPlain);
    for (const Case &c : cases) {
        for (Codec codec : codecs) {
            benchmark::RegisterBenchmark((CaseName(c) + "|" + CodecName(codec)).c_str(),
                                         [&c, codec](benchmark::State &s) { RunCase(s, c, codec); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }

    benchmark::Initialize(&benchArgc, args.data());
    TableReporter reporter(showRuns);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::map<std::string, Result> &results = reporter.Results();

    (void)std::fputc('\n', stderr);  // ends the progress dots
    std::printf("\nimage %u x %u (flower), %u x %u (a4page); CPU level used: %s\n", flower.width,
                flower.height, page.width, page.height,
                Jpeg_DetectCpuLevel() == JPEG_CPU_AVX2    ? "AVX2"
                : Jpeg_DetectCpuLevel() == JPEG_CPU_SSSE3 ? "SSSE3"
                                                          : "plain");
    std::printf("%-32s %10s %10s %8s", "case", "ours MP/s", "turbo MP/s", "ratio");
    if (withPlain) std::printf(" %10s %8s", "plain MP/s", "plain r.");
    std::printf("   (ratio = our time / theirs; below 1 is faster)\n");
    for (const Case &c : cases) {
        const std::string name = CaseName(c);
        const auto ours = results.find(name + "|rasterjpeg");
        const auto turbo = results.find(name + "|libjpeg-turbo");
        if (ours == results.end() || turbo == results.end()) continue;
        const double mp = double(c.raster->width) * c.raster->height / 1e6;
        std::printf("%-32s %10.1f %10.1f %8.2f", name.c_str(), mp / ours->second.bestSeconds,
                    mp / turbo->second.bestSeconds,
                    ours->second.bestSeconds / turbo->second.bestSeconds);
        const auto plain = results.find(name + "|rasterjpeg-plain");
        if (plain != results.end()) {
            std::printf(" %10.1f %8.2f", mp / plain->second.bestSeconds,
                        plain->second.bestSeconds / turbo->second.bestSeconds);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
