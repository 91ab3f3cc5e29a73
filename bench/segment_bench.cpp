// Scaling of segments: one image coded on N threads (Jpeg_EncodeSegment
// per segment, then Jpeg_JoinSegments), against one Jpeg_EncodeStart call
// and one libjpeg-turbo encode of the same raster, for the A4 page and the
// flower at 4:2:0 q75.
//
//   encode          segments coded into scratch on N threads, then joined
//                   into a buffer known to be large enough
//   measure+encode  the driver's sequence, exact size first: segments coded
//                   into scratch on N threads, a measuring join (from the
//                   segments' records), then the encoding join into a
//                   buffer of exactly that size
//   m+e, parts      the same with the encoding join in N parts, one per
//                   thread (Jpeg_JoinSegmentsPart)
//   count-only      segments that only count on N threads and a measuring
//                   join: the exact length without scratch
//
// The rows are cut into 4 N segments (one for N = 1) that the threads take
// as they come free; the threads wait in a pool between runs, so no thread
// is started inside a timed run. Each figure is the fastest of the
// repetitions, all cases interleaved. Prints the machine's core count and
// its load average before and after, since the machine may be shared.
//
//   segment_bench [repetitions [segments per thread]]     (default 15, 4)
//
// Pictures: RASTERJPEG_FLOWER overrides Debian's libjxl-testdata path.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_images.h"
#include "rasterjpeg.h"

namespace {

using rjbench::Raster;
using Clock = std::chrono::steady_clock;

// Segments per thread: enough that a thread the machine holds back leaves
// its share to the others.
std::uint32_t kSegmentsPerThread = 4;

[[noreturn]] void Fail(const char *what, unsigned word) {
    (void)std::fprintf(stderr, "segment_bench: %s failed: 0x%04X\n", what, word);
    std::exit(1);
}

// Threads that run one job together each time Run is called.
class Pool {
  public:
    explicit Pool(unsigned threads) : start_(threads + 1), done_(threads + 1) {
        for (unsigned t = 0; t < threads; ++t) {
            workers_.emplace_back([this] {
                for (;;) {
                    start_.arrive_and_wait();
                    if (stop_) return;
                    job_();
                    done_.arrive_and_wait();
                }
            });
        }
    }
    ~Pool() {
        stop_ = true;
        start_.arrive_and_wait();
        for (std::thread &t : workers_)
            t.join();
    }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    void Run(const std::function<void()> &job) {
        job_ = job;
        start_.arrive_and_wait();
        done_.arrive_and_wait();
    }

  private:
    std::barrier<> start_;
    std::barrier<> done_;
    std::function<void()> job_;
    std::vector<std::thread> workers_;
    bool stop_ = false;
};

JpegEncodeParam ParamOf(const Raster &r) {
    JpegEncodeParam p{};
    p.srcData = r.pixels.data();
    p.srcSize = static_cast<std::uint32_t>(r.pixels.size());
    p.width = r.width;
    p.height = r.height;
    p.bitsPerPixel = static_cast<std::uint16_t>(r.bitsPerPixel);
    p.colorOrder = JPEG_COLOR_BGR;
    p.quality = 75;
    p.subsampling = JPEG_SUBSAMPLE_H2V2;
    return p;
}

// One image cut into segments, with scratch for each.
class Segmented {
  public:
    Segmented(const JpegEncodeParam &p, std::uint32_t count) : param_(p) {
        const std::uint32_t rows = JPEG_MCU_ROWS(p.height, p.bitsPerPixel, p.subsampling);
        count = std::min(count, rows);
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t first = rows * k / count;
            const std::uint32_t end = rows * (k + 1) / count;
            first_.push_back(first);
            rows_.push_back(end - first);
            scratch_.emplace_back(
                JPEG_SEGMENT_SCRATCH_BOUND(p.width, end - first, p.bitsPerPixel, p.subsampling));
        }
        segments_.resize(count);
        output_.resize(std::size_t{p.srcSize} + (1U << 20));
    }

    // Codes every segment on the pool's threads.
    void Code(Pool &pool, bool countOnly) {
        std::atomic<std::uint32_t> next{0};
        const auto count = static_cast<std::uint32_t>(segments_.size());
        pool.Run([&] {
            for (std::uint32_t k = next++; k < count; k = next++) {
                JpegSegment &s = segments_[k];
                s = JpegSegment{};
                if (!countOnly) {
                    s.scratch = scratch_[k].data();
                    s.scratchSize = static_cast<std::uint32_t>(scratch_[k].size());
                }
                const std::uint16_t rc = Jpeg_EncodeSegment(&param_, first_[k], rows_[k], &s);
                if (rc != 0) Fail("Jpeg_EncodeSegment", rc);
            }
        });
    }

    std::uint32_t Measure() {
        JpegEncodeParam p = param_;
        const std::uint16_t rc = Jpeg_JoinSegments(&p, JPEG_MODE_MEASURE, segments_.data(),
                                                   static_cast<std::uint32_t>(segments_.size()));
        if (rc != 0) Fail("measuring join", rc);
        return p.dstSize;
    }

    // The encoding join in parts, one per thread of the pool.
    void JoinInParts(Pool &pool, unsigned threads, std::uint32_t room) {
        JpegEncodeParam p = param_;
        p.dstData = output_.data();
        p.dstSize = room;
        const auto count = static_cast<std::uint32_t>(segments_.size());
        std::atomic<std::uint32_t> next{0};
        pool.Run([&] {
            for (std::uint32_t k = next++; k < threads; k = next++) {
                const std::uint32_t first = count * k / threads;
                const std::uint32_t end = count * (k + 1) / threads;
                if (first == end) continue;
                const std::uint16_t rc =
                    Jpeg_JoinSegmentsPart(&p, segments_.data(), count, first, end);
                if (rc != 0) Fail("Jpeg_JoinSegmentsPart", rc);
            }
        });
    }

    std::uint32_t Join(std::uint32_t room) {
        JpegEncodeParam p = param_;
        p.dstData = output_.data();
        p.dstSize = room;
        const std::uint16_t rc = Jpeg_JoinSegments(&p, JPEG_MODE_ENCODE, segments_.data(),
                                                   static_cast<std::uint32_t>(segments_.size()));
        if (rc != 0) Fail("encoding join", rc);
        return p.dstSize;
    }

    std::uint32_t Room() const { return static_cast<std::uint32_t>(output_.size()); }
    const std::vector<std::uint8_t> &Output() const { return output_; }

  private:
    JpegEncodeParam param_;
    std::vector<std::uint32_t> first_;
    std::vector<std::uint32_t> rows_;
    std::vector<std::vector<std::uint8_t>> scratch_;
    std::vector<JpegSegment> segments_;
    std::vector<std::uint8_t> output_;
};

// One libjpeg-turbo encode of a bottom-up BGR raster into a reused buffer,
// with the same settings (baseline, standard tables, JDCT_ISLOW, 4:2:0).
class Turbo {
  public:
    explicit Turbo(const Raster &r) : raster_(&r), buffer_(r.pixels.size() + (1U << 20)) {
        cinfo_.err = jpeg_std_error(&jerr_);
        jpeg_create_compress(&cinfo_);
        for (std::uint32_t y = 0; y < r.height; ++y) {
            rows_.push_back(
                const_cast<JSAMPROW>(&r.pixels[std::size_t{r.height - 1 - y} * r.stride]));
        }
    }
    ~Turbo() { jpeg_destroy_compress(&cinfo_); }
    Turbo(const Turbo &) = delete;
    Turbo &operator=(const Turbo &) = delete;

    void Encode() {
        unsigned char *out = buffer_.data();
        unsigned long size = buffer_.size();
        jpeg_mem_dest(&cinfo_, &out, &size);
        cinfo_.image_width = raster_->width;
        cinfo_.image_height = raster_->height;
        cinfo_.input_components = 3;
        cinfo_.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo_);
        cinfo_.dct_method = JDCT_ISLOW;
        cinfo_.optimize_coding = FALSE;
        jpeg_set_quality(&cinfo_, 75, TRUE);
        jpeg_start_compress(&cinfo_, TRUE);
        while (cinfo_.next_scanline < cinfo_.image_height) {
            jpeg_write_scanlines(&cinfo_, &rows_[cinfo_.next_scanline],
                                 cinfo_.image_height - cinfo_.next_scanline);
        }
        jpeg_finish_compress(&cinfo_);
        if (out != buffer_.data()) Fail("libjpeg-turbo's buffer", 0);
    }

  private:
    const Raster *raster_;
    std::vector<unsigned char> buffer_;
    jpeg_compress_struct cinfo_{};
    jpeg_error_mgr jerr_{};
    std::vector<JSAMPROW> rows_;
};

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    in >> one >> five >> fifteen;
    char text[96];
    (void)std::snprintf(text, sizeof text, "%s %s %s", one.c_str(), five.c_str(), fifteen.c_str());
    return text;
}

struct Timed {
    std::string name;
    std::function<void()> run;
    double best = 1e30;  // ms
};

}  // namespace

int main(int argc, char **argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (argc > 2) kSegmentsPerThread = static_cast<std::uint32_t>(std::max(1, std::atoi(argv[2])));
    const char *flowerPath = std::getenv("RASTERJPEG_FLOWER");
    const Raster flower = rjbench::LoadPngAsBgr(
        flowerPath != nullptr ? flowerPath : "/usr/share/libjxl-testdata/jxl/flower/flower.png");
    const Raster page = rjbench::MakeA4Page(flower);
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    std::vector<unsigned> counts = {1, 2, 4, 8};
    if (cores != 8 && cores > 1) counts.push_back(cores);

    std::printf("cores %u, load average before %s\n", cores, LoadAverage().c_str());
    struct Picture {
        const char *name;
        const Raster *raster;
    };
    for (const Picture pic : {Picture{"a4page", &page}, Picture{"flower", &flower}}) {
        const JpegEncodeParam param = ParamOf(*pic.raster);
        std::vector<std::uint8_t> one(pic.raster->pixels.size() + (1U << 20));
        Turbo turbo(*pic.raster);
        std::vector<Timed> cases;
        std::uint32_t oneLength = 0;
        cases.push_back({"one call", [&] {
                             JpegEncodeParam p = param;
                             p.dstData = one.data();
                             p.dstSize = static_cast<std::uint32_t>(one.size());
                             const std::uint16_t rc = Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE);
                             if (rc != 0) Fail("Jpeg_EncodeStart", rc);
                             oneLength = p.dstSize;
                         }});
        cases.push_back({"libjpeg-turbo", [&] { turbo.Encode(); }});
        std::vector<std::unique_ptr<Pool>> pools;
        std::vector<std::unique_ptr<Segmented>> images;
        for (const unsigned n : counts) {
            pools.push_back(std::make_unique<Pool>(n));
            images.push_back(
                std::make_unique<Segmented>(param, n == 1 ? 1 : kSegmentsPerThread * n));
            Pool &pool = *pools.back();
            Segmented &image = *images.back();
            // (Names by snprintf: GCC 12 warns falsely on std::string's +.)
            auto named = [n](const char *what) {
                char name[48];
                (void)std::snprintf(name, sizeof name, "%s %ut", what, n);
                return std::string(name);
            };
            cases.push_back({named("encode"), [&pool, &image] {
                                 image.Code(pool, false);
                                 image.Join(image.Room());
                             }});
            cases.push_back({named("measure+encode"), [&pool, &image] {
                                 image.Code(pool, false);
                                 image.Join(image.Measure());
                             }});
            if (n > 1) {
                cases.push_back({named("m+e, parts"), [&pool, &image, n] {
                                     image.Code(pool, false);
                                     image.JoinInParts(pool, n, image.Measure());
                                 }});
            }
            cases.push_back({named("count-only"), [&pool, &image] {
                                 image.Code(pool, true);
                                 image.Measure();
                             }});
        }
        for (int r = 0; r < repetitions; ++r) {
            for (Timed &t : cases) {
                const Clock::time_point begin = Clock::now();
                t.run();
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                t.best = std::min(t.best, ms);
            }
        }
        // The joined stream is the one call's.
        for (const auto &image : images) {
            if (!std::equal(one.begin(), one.begin() + oneLength, image->Output().begin()))
                Fail("the joined bytes equal the one call's", 0);
        }
        const double oneMs = cases[0].best;
        const double turboMs = cases[1].best;
        std::printf("\n%s %ux%u 4:2:0 q75, %u bytes; fastest of %d\n", pic.name, pic.raster->width,
                    pic.raster->height, oneLength, repetitions);
        std::printf("%-22s %9s %12s %14s\n", "case", "ms", "speed-up", "of turbo");
        for (const Timed &t : cases) {
            std::printf("%-22s %9.2f %11.2fx %14.3f\n", t.name.c_str(), t.best, oneMs / t.best,
                        t.best / turboMs);
        }
    }
    std::printf("\nload average after %s\n", LoadAverage().c_str());
    return 0;
}
