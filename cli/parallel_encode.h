// One large image coded on several threads: the rows are collected into a
// raster, its MCU rows split into segments coded at once
// (Jpeg_EncodeSegment), and the segments joined into the very stream one
// call would write (Jpeg_JoinSegments). Smaller images, a measure, or a
// budget without room for the whole raster go to the band encoder as
// before.
#pragma once

#include <cstdint>
#include <vector>

#include "encode.h"
#include "image.h"
#include "memory_budget.h"

namespace rjtool {

// Below this many pixels one thread is as quick: starting threads and
// joining the segments would cost what they save.
inline constexpr std::uint64_t kParallelMinPixels = std::uint64_t{1} << 20;

// Unasked (no --threads), a raster larger than this streams in bands
// rather than being held whole for the threads: the default keeps the
// memory of a page of any size to a few bands.
inline constexpr std::uint64_t kParallelDefaultMaxRaster = std::uint64_t{64} << 20;

class ParallelSink final : public RowSink {
  public:
    // bands takes what is not coded here; threads is the most this image
    // may use (1: never); asked, whether --threads gave it (then any raster
    // the budget holds is coded here).
    ParallelSink(JpegStreamSink &bands, const EncodeSettings &settings, MemoryBudget &budget,
                 unsigned threads, bool asked);
    ~ParallelSink() override;
    ParallelSink(const ParallelSink &) = delete;
    ParallelSink &operator=(const ParallelSink &) = delete;
    ParallelSink(ParallelSink &&) = delete;
    ParallelSink &operator=(ParallelSink &&) = delete;

    void Begin(SourceImage &&info) override;
    std::uint8_t *NextRow() override;
    void PutRows(const std::uint8_t *top, std::ptrdiff_t stride, std::uint32_t count) override;
    void Finish() override;

    // The threads that coded the image (0 when the band encoder did).
    [[nodiscard]] unsigned threadsUsed() const { return used_; }

  private:
    JpegStreamSink &bands_;
    EncodeSettings settings_;
    MemoryBudget &budget_;
    unsigned threads_;
    bool asked_;
    bool parallel_ = false;
    SourceImage info_;
    std::uint64_t stride_ = 0;
    std::vector<std::uint8_t> raster_;  // bottom-up, as the library takes it
    std::uint32_t rows_ = 0;            // rows given, from the top
    std::uint64_t reserved_ = 0;
    unsigned used_ = 0;
};

}  // namespace rjtool
