// Segments coded on several threads and joined.

#include "parallel_encode.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "rasterjpeg.h"
#include "status_text.h"

namespace rjtool {

ParallelSink::ParallelSink(JpegStreamSink &bands, const EncodeSettings &settings,
                           MemoryBudget &budget, unsigned threads, bool asked)
    : bands_(bands), settings_(settings), budget_(budget), threads_(threads), asked_(asked) {}

ParallelSink::~ParallelSink() {
    budget_.Release(reserved_);
}

void ParallelSink::Begin(SourceImage &&info) {
    const std::uint64_t pixels = std::uint64_t{info.width} * info.height;
    const std::uint32_t mcuRows =
        JPEG_MCU_ROWS(info.height, info.bitsPerPixel, settings_.subsampling);
    const std::uint64_t stride = RowStride(info.width, info.bitsPerPixel);
    const std::uint64_t raster = stride * info.height;
    // A raster beyond what srcSize can say is the band encoder's.
    if (threads_ > 1 && !settings_.measure && pixels >= kParallelMinPixels && mcuRows > 1 &&
        raster <= UINT32_MAX && (asked_ || raster <= kParallelDefaultMaxRaster)) {
        // The scratch of every segment is at most that of the whole image.
        const std::uint64_t scratch =
            JPEG_SEGMENT_SCRATCH_BOUND(info.width, mcuRows, info.bitsPerPixel,
                                       settings_.subsampling) +
            std::uint64_t{threads_} * 6000;
        // Without room for the raster, the bands (which need none) do it.
        if (budget_.TryReserve(raster + scratch)) {
            reserved_ = raster + scratch;
            parallel_ = true;
            stride_ = stride;
            info_ = std::move(info);
            raster_.resize(static_cast<std::size_t>(raster));
            return;
        }
    }
    bands_.Begin(std::move(info));
}

std::uint8_t *ParallelSink::NextRow() {
    if (!parallel_) return bands_.NextRow();
    if (rows_ >= info_.height) throw std::logic_error("more rows than the picture has");
    const std::uint32_t row = info_.height - 1 - rows_++;
    return raster_.data() + row * stride_;
}

void ParallelSink::PutRows(const std::uint8_t *top, std::ptrdiff_t stride, std::uint32_t count) {
    if (!parallel_) {
        bands_.PutRows(top, stride, count);
        return;
    }
    if (count > info_.height - rows_) throw std::logic_error("more rows than the picture has");
    const std::size_t rowBytes = (std::size_t{info_.width} * info_.bitsPerPixel + 7) / 8;
    for (std::uint32_t i = 0; i < count; ++i, top += stride)
        std::memcpy(NextRow(), top, rowBytes);
}

void ParallelSink::Finish() {
    if (!parallel_) {
        bands_.Finish();
        return;
    }
    if (rows_ != info_.height) throw std::logic_error("fewer rows than the picture has");
    const auto start = std::chrono::steady_clock::now();
    JpegEncodeParam param{};
    param.srcData = raster_.data();
    param.srcSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(raster_.size(), UINT32_MAX));
    param.width = info_.width;
    param.height = info_.height;
    param.bitsPerPixel = info_.bitsPerPixel;
    param.quality = settings_.quality;
    param.subsampling = settings_.subsampling;
    param.colorOrder = info_.colorOrder;

    // Even segments of whole MCU rows, one a thread.
    const std::uint32_t mcuRows =
        JPEG_MCU_ROWS(info_.height, info_.bitsPerPixel, settings_.subsampling);
    const unsigned count = std::min<unsigned>(threads_, mcuRows);
    std::vector<JpegSegment> segments(count);
    // Not initialised: the bound is for the worst case, and the pages past
    // what a segment codes are never touched, so they cost no memory.
    std::vector<std::unique_ptr<std::uint8_t[]>> scratch(count);
    std::vector<std::uint16_t> status(count, 0);
    for (unsigned k = 0; k < count; ++k) {
        const std::uint32_t first = static_cast<std::uint32_t>(std::uint64_t{mcuRows} * k / count);
        const std::uint32_t next =
            static_cast<std::uint32_t>(std::uint64_t{mcuRows} * (k + 1) / count);
        segments[k].firstMcuRow = first;
        segments[k].mcuRows = next - first;
        const std::uint64_t bound = JPEG_SEGMENT_SCRATCH_BOUND(
            info_.width, next - first, info_.bitsPerPixel, settings_.subsampling);
        scratch[k] =
            std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(bound));
        segments[k].scratch = scratch[k].get();
        segments[k].scratchSize =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, UINT32_MAX));
    }
    auto code = [&](unsigned k) {
        status[k] =
            Jpeg_EncodeSegment(&param, segments[k].firstMcuRow, segments[k].mcuRows, &segments[k]);
    };
    // This thread codes the first segment; a thread that cannot be started
    // leaves its segment to this one.
    std::vector<std::thread> threads;
    std::vector<unsigned> left;
    for (unsigned k = 1; k < count; ++k) {
        try {
            threads.emplace_back(code, k);
        } catch (const std::system_error &) {
            left.push_back(k);
        }
    }
    code(0);
    for (const unsigned k : left)
        code(k);
    for (std::thread &thread : threads)
        thread.join();
    used_ = count - static_cast<unsigned>(left.size());
    for (const std::uint16_t word : status) {
        if (word != 0) {
            throw EncoderError(
                "the encoder rejected the " + info_.format + " image: " + DescribeStatus(word),
                word);
        }
    }

    std::uint16_t word = Jpeg_JoinSegments(&param, JPEG_MODE_MEASURE, segments.data(), count);
    std::vector<std::uint8_t> stream;
    if (word == 0) {
        budget_.Reserve(param.dstSize, "the " + std::to_string(param.dstSize) + "-byte JPEG");
        reserved_ += param.dstSize;
        stream.resize(param.dstSize);
        param.dstData = stream.data();
        word = Jpeg_JoinSegments(&param, JPEG_MODE_ENCODE, segments.data(), count);
    }
    if (word != 0) {
        throw EncoderError(
            "the encoder failed on the " + info_.format + " image: " + DescribeStatus(word), word);
    }
    // The raster and scratch are done with before the output is written.
    scratch.clear();
    raster_ = {};
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    bands_.WriteEncoded(std::move(info_), stream, ms);
}

}  // namespace rjtool
