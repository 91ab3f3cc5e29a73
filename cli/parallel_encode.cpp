// Segments coded on several threads, a chunk of MCU rows at a time, and
// written out as each chunk's bytes are joined.

#include "parallel_encode.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "status_text.h"

namespace rjtool {
namespace {

// A chunk's rows are kept under this many bytes (two chunks are resident),
// or two MCU rows where that is more.
constexpr std::uint64_t kChunkBytes = std::uint64_t{4} << 20;

// An image of fewer MCU rows than this many chunks of the usual size is cut
// into this many still: the first chunk's reading and the last one's coding
// overlap nothing, so they should be short.
constexpr std::uint64_t kFewestChunks = 8;

std::size_t PageSize() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t RoundUp(std::uint64_t bytes, std::size_t page) {
    return static_cast<std::size_t>((bytes + page - 1) / page * page);
}

}  // namespace

ParallelSink::ParallelSink(JpegStreamSink &bands, const EncodeSettings &settings,
                           MemoryBudget &budget, unsigned threads)
    : bands_(bands), settings_(settings), budget_(budget), threads_(threads) {}

ParallelSink::~ParallelSink() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // No thread reads the raster once they are joined.
    for (std::thread &worker : workers_)
        worker.join();
    if (raster_ != nullptr) ::munmap(raster_, mapped_);
    budget_.Release(reserved_);
}

void ParallelSink::Begin(SourceImage &&info) {
    const std::uint64_t pixels = std::uint64_t{info.width} * info.height;
    const std::uint32_t mcuRows =
        JPEG_MCU_ROWS(info.height, info.bitsPerPixel, settings_.subsampling);
    const std::uint64_t stride = RowStride(info.width, info.bitsPerPixel);
    const std::uint64_t raster = stride * info.height;
    // A raster beyond what srcSize can say is the band encoder's.
    if (threads_ <= 1 || settings_.measure || pixels < kParallelMinPixels || mcuRows <= 1 ||
        raster > UINT32_MAX) {
        bands_.Begin(std::move(info));
        return;
    }
    const std::uint32_t mcuHeight = JPEG_MCU_HEIGHT_(info.bitsPerPixel, settings_.subsampling);
    const std::uint64_t mcuRowBytes = stride * mcuHeight;
    // A couple of MCU rows a thread, fewer on an image of few MCU rows (but
    // one a thread), all within kChunkBytes: the memory is bounded first,
    // so a wide image or a machine of many cores codes a chunk on as many
    // threads as it has MCU rows (two at least).
    const std::uint64_t byBytes = kChunkBytes / mcuRowBytes;
    const std::uint64_t usual = std::max<std::uint64_t>(
        threads_, std::min<std::uint64_t>(std::uint64_t{threads_} * kMcuRowsPerThread,
                                          mcuRows / kFewestChunks));
    const std::uint64_t rows = std::max<std::uint64_t>(2, std::min(usual, byBytes));
    const auto chunkRows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, mcuRows));
    const unsigned perChunk = std::min<unsigned>(threads_, chunkRows);
    const std::uint32_t segmentRows = (chunkRows + perChunk - 1) / perChunk;
    const std::uint64_t scratch = JPEG_SEGMENT_SCRATCH_BOUND(
        info.width, segmentRows, info.bitsPerPixel, settings_.subsampling);
    // What is resident at once: the rows of the chunk being coded, of the
    // one being read and the MCU row before them, and each segment's
    // scratch (its untouched pages cost nothing, but the bound is what it
    // may touch). The mapping's other pages are never touched, or given back.
    const std::uint64_t resident =
        (2 * std::uint64_t{chunkRows} + 1) * mcuRowBytes + perChunk * scratch;
    if (scratch > UINT32_MAX || !budget_.TryReserve(resident)) {
        bands_.Begin(std::move(info));
        return;
    }
    const std::size_t page = PageSize();
    const std::size_t mapped = RoundUp(raster, page);
    void *map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) {
        // No address space for it (a limit): one thread, in bands.
        budget_.Release(resident);
        bands_.Begin(std::move(info));
        return;
    }
    // Huge pages where the system gives them: a page of the raster faulted
    // in 4 KiB at a time costs more than coding it.
    (void)::madvise(map, mapped, MADV_HUGEPAGE);
    reserved_ = resident;
    raster_ = static_cast<std::uint8_t *>(map);
    mapped_ = mapped;
    keptBelow_ = mapped;
    parallel_ = true;
    height_ = info.height;
    stride_ = stride;
    rowBytes_ = (std::size_t{info.width} * info.bitsPerPixel + 7) / 8;
    mcuHeight_ = mcuHeight;
    mcuRows_ = mcuRows;
    chunkRows_ = chunkRows;
    param_ = ParamFor(info, settings_);
    param_.srcData = raster_;
    param_.srcSize = static_cast<std::uint32_t>(raster);
    // Every chunk's segments, in order: the join places a run by the
    // records before it.
    std::uint32_t count = 0;
    for (std::uint32_t at = 0; at < mcuRows; at += chunkRows)
        count += std::min<std::uint32_t>(threads_, std::min(chunkRows, mcuRows - at));
    segments_.assign(count, JpegSegment{});
    // Not initialised: the pages past what a segment codes are never
    // touched, so they cost no memory.
    for (unsigned k = 0; k < perChunk; ++k) {
        scratch_.push_back(
            std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(scratch)));
        scratchSize_.push_back(static_cast<std::uint32_t>(scratch));
    }
    status_.assign(perChunk, 0);
    readEnd_ = chunkRows;
    format_ = info.format;
    bands_.BeginEncoded(std::move(info));
}

std::uint8_t *ParallelSink::NextRow() {
    if (!parallel_) return bands_.NextRow();
    if (rows_ >= height_) throw std::logic_error("more rows than the picture has");
    // The rows of the chunk are all given: it goes to the threads before
    // the next row is read.
    if (rows_ == readEnd_ * mcuHeight_) RowsRead();
    const std::uint32_t row = height_ - 1 - rows_++;
    return raster_ + row * stride_;
}

void ParallelSink::PutRows(const std::uint8_t *top, std::ptrdiff_t stride, std::uint32_t count) {
    if (!parallel_) {
        bands_.PutRows(top, stride, count);
        return;
    }
    if (count > height_ - rows_) throw std::logic_error("more rows than the picture has");
    for (std::uint32_t i = 0; i < count; ++i, top += stride)
        std::memcpy(NextRow(), top, rowBytes_);
}

// The chunk being read is complete: the one before it is finished and
// written, then this one is handed to the threads.
void ParallelSink::RowsRead() {
    if (inFlight_) CompleteChunk();
    Dispatch(readFirst_, readEnd_);
    readFirst_ = readEnd_;
    readEnd_ = std::min(readEnd_ + chunkRows_, mcuRows_);
}

void ParallelSink::Dispatch(std::uint32_t first, std::uint32_t end) {
    const std::uint32_t rows = end - first;
    const unsigned count = std::min<unsigned>(threads_, rows);
    if (workers_.empty() && used_ == 0) {
        // Started once for the image; a thread that cannot be started
        // leaves its share to the others and to this one.
        const unsigned want = std::min<unsigned>(threads_, chunkRows_) - 1;
        for (unsigned k = 0; k < want; ++k) {
            try {
                workers_.emplace_back([this] { Work(); });
            } catch (const std::system_error &) {
                break;
            }
        }
        used_ = static_cast<unsigned>(workers_.size()) + 1;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        chunk_ = Chunk{segmentsDealt_, first, rows, count};
        next_ = 0;
        finished_ = 0;
        inFlight_ = true;
    }
    segmentsDealt_ += count;
    wake_.notify_all();
}

void ParallelSink::CodeSegment(const Chunk &chunk, unsigned k) {
    JpegSegment &s = segments_[chunk.base + k];
    s = JpegSegment{};
    s.scratch = scratch_[k].get();
    s.scratchSize = scratchSize_[k];
    const std::uint32_t from = chunk.first + chunk.rows * k / chunk.count;
    const std::uint32_t to = chunk.first + chunk.rows * (k + 1) / chunk.count;
    status_[k] = Jpeg_EncodeSegment(&param_, from, to - from, &s);
}

// A worker: the next segment of the chunk in flight, until told to stop.
// Segments are taken under the lock, with the chunk they belong to, so a
// segment is never coded against another chunk's layout.
void ParallelSink::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || (inFlight_ && next_ < chunk_.count); });
        if (stop_) return;
        const Chunk chunk = chunk_;
        const unsigned k = next_++;
        lock.unlock();
        CodeSegment(chunk, k);
        lock.lock();
        if (++finished_ == chunk.count) done_.notify_all();
    }
}

// Codes what the workers have not taken of the chunk in flight, waits for
// the rest, then joins and writes the bytes its segments complete and
// gives back the rows no later segment reads.
void ParallelSink::CompleteChunk() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    const Chunk chunk = chunk_;
    while (next_ < chunk.count) {
        const unsigned k = next_++;
        lock.unlock();
        CodeSegment(chunk, k);
        lock.lock();
        ++finished_;
    }
    done_.wait(lock, [&] { return finished_ == chunk.count; });
    inFlight_ = false;
    lock.unlock();
    for (unsigned k = 0; k < chunk.count; ++k) {
        if (status_[k] != 0) {
            throw EncoderError(
                "the encoder rejected the " + format_ + " image: " + DescribeStatus(status_[k]),
                status_[k]);
        }
    }

    // The bytes these segments complete; with too little room the join
    // tells how much it needs and writes nothing.
    const auto total = static_cast<std::uint32_t>(segments_.size());
    const std::uint32_t end = chunk.base + chunk.count;
    std::uint32_t size = static_cast<std::uint32_t>(out_.size());
    std::uint16_t word = Jpeg_JoinSegmentsRange(&param_, segments_.data(), total, chunk.base, end,
                                                out_.data(), &size);
    if (word == (JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_OVERRUN)) {
        budget_.Reserve(size - out_.size(),
                        "the JPEG bytes of " + std::to_string(chunk.rows) + " MCU rows");
        reserved_ += size - out_.size();
        out_.resize(size);
        word = Jpeg_JoinSegmentsRange(&param_, segments_.data(), total, chunk.base, end,
                                      out_.data(), &size);
    }
    if (word != 0) {
        throw EncoderError(
            "the encoder failed on the " + format_ + " image: " + DescribeStatus(word), word);
    }
    // The time this thread spent coding, waiting and joining.
    encodeMs_ +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    bands_.WriteEncoded(std::span<const std::uint8_t>(out_.data(), size));
    // The next chunk's first segment reads the last MCU row of this one
    // (its predictors); the rows above it are done with.
    const std::uint32_t last = chunk.first + chunk.rows;
    GiveBackRowsAbove(last == mcuRows_ ? height_ : (last - 1) * mcuHeight_);
}

void ParallelSink::GiveBackRowsAbove(std::uint32_t row) {
    // Bottom-up: the rows above row are the raster's last bytes. Only whole
    // pages go; the one shared with a row still needed stays.
    const std::size_t page = PageSize();
    const std::size_t from = RoundUp(std::uint64_t{height_ - row} * stride_, page);
    if (from >= keptBelow_) return;
    (void)::madvise(raster_ + from, keptBelow_ - from, MADV_DONTNEED);
    keptBelow_ = from;
}

void ParallelSink::Finish() {
    if (!parallel_) {
        bands_.Finish();
        return;
    }
    if (rows_ != height_) throw std::logic_error("fewer rows than the picture has");
    if (readFirst_ < mcuRows_) RowsRead();
    if (inFlight_) CompleteChunk();
    bands_.FinishEncoded(encodeMs_);
}

}  // namespace rjtool
