// One large image coded on several threads, a chunk of MCU rows at a time:
// each chunk's rows go to their place in a raster-sized anonymous mapping
// whose pages are given back once coded, its MCU rows are split into
// segments coded at once (Jpeg_EncodeSegment) while the next chunk's rows
// are read, and the bytes the chunk completes are joined
// (Jpeg_JoinSegmentsRange) and written out: the very stream one call would
// write, with the memory of two chunks. Smaller images, a measure, a budget without
// room for a chunk, or no address space for the mapping go to the band
// encoder on one thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encode.h"
#include "image.h"
#include "memory_budget.h"
#include "rasterjpeg.h"

namespace rjtool {

// Below this many pixels one thread is as quick: starting threads and
// joining the segments would cost what they save.
inline constexpr std::uint64_t kParallelMinPixels = std::uint64_t{1} << 20;

// MCU rows each thread codes in a chunk: enough that a segment's start (its
// predictors, the join) costs little beside it, few enough that a chunk of
// a page stays a few megabytes.
inline constexpr std::uint32_t kMcuRowsPerThread = 2;

class ParallelSink final : public RowSink {
  public:
    // bands takes what is not coded here; threads is the most this image
    // may use (1: never).
    ParallelSink(JpegStreamSink &bands, const EncodeSettings &settings, MemoryBudget &budget,
                 unsigned threads);
    ~ParallelSink() override;
    ParallelSink(const ParallelSink &) = delete;
    ParallelSink &operator=(const ParallelSink &) = delete;
    ParallelSink(ParallelSink &&) = delete;
    ParallelSink &operator=(ParallelSink &&) = delete;

    void Begin(SourceImage &&info) override;
    std::uint8_t *NextRow() override;
    void PutRows(const std::uint8_t *top, std::ptrdiff_t stride, std::uint32_t count) override;
    void Finish() override;

    // The most threads that coded a chunk of the image (0 when the band
    // encoder did).
    [[nodiscard]] unsigned threadsUsed() const { return used_; }

  private:
    // MCU rows [first, first + rows) of the image as count segments, the
    // k-th of them at segments_[base + k].
    struct Chunk {
        std::uint32_t base = 0;
        std::uint32_t first = 0;
        std::uint32_t rows = 0;
        unsigned count = 0;
    };
    void RowsRead();
    void Dispatch(std::uint32_t first, std::uint32_t end);
    void CompleteChunk();
    void CodeSegment(const Chunk &chunk, unsigned k);
    void Work();
    void GiveBackRowsAbove(std::uint32_t row);

    JpegStreamSink &bands_;
    EncodeSettings settings_;
    MemoryBudget &budget_;
    unsigned threads_;
    bool parallel_ = false;
    std::uint32_t height_ = 0;
    std::uint64_t stride_ = 0;
    std::size_t rowBytes_ = 0;
    std::uint32_t mcuHeight_ = 8;
    std::uint32_t mcuRows_ = 0;
    std::uint32_t chunkRows_ = 0;  // MCU rows per chunk
    JpegEncodeParam param_{};
    std::string format_;
    std::uint8_t *raster_ = nullptr;  // bottom-up, as the library takes it
    std::size_t mapped_ = 0;
    std::size_t keptBelow_ = 0;    // the pages from here to the end are given back
    std::uint32_t rows_ = 0;       // rows given, from the top
    std::uint32_t readFirst_ = 0;  // the MCU rows being read: [readFirst_, readEnd_)
    std::uint32_t readEnd_ = 0;
    std::vector<JpegSegment> segments_;                     // every segment of the image
    std::uint32_t segmentsDealt_ = 0;                       // given to chunks so far
    std::vector<std::unique_ptr<std::uint8_t[]>> scratch_;  // one a segment of a chunk
    std::vector<std::uint32_t> scratchSize_;
    std::vector<std::uint8_t> out_;  // one chunk's JPEG bytes
    std::uint64_t reserved_ = 0;
    double encodeMs_ = 0;
    unsigned used_ = 0;

    // The threads, kept for the image: while they code one chunk this
    // thread reads the next. Under mutex_: the chunk in flight, the next of
    // its segments to take and how many are done, the words.
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a chunk to code, or stop
    std::condition_variable done_;  // the chunk's last segment is coded
    Chunk chunk_;
    bool inFlight_ = false;
    unsigned next_ = 0;
    unsigned finished_ = 0;
    bool stop_ = false;
    std::vector<std::uint16_t> status_;
};

}  // namespace rjtool
