// The encode step, through the library's one public call.

#include "encode.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "errors.h"
#include "rasterjpeg.h"
#include "status_text.h"

namespace rjtool {
namespace {

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The JPEG buffer tried first: one byte for every sample coded (chroma at
// its subsampled size) and room for the headers. Photographs and scans take
// a fraction of that at any quality below 95; only noise at the highest
// qualities needs more, and then the encoder says the buffer is short and
// the command measures.
std::uint64_t FirstBufferSize(const SourceImage &image, std::uint8_t subsampling) {
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    std::uint64_t samples = pixels;
    if (image.bitsPerPixel != 8) {
        const unsigned divisor = subsampling == JPEG_SUBSAMPLE_H2V2   ? 4
                                 : subsampling == JPEG_SUBSAMPLE_H2V1 ? 2
                                                                      : 1;
        samples += 2 * pixels / divisor;
    }
    return std::min<std::uint64_t>(samples + 4096, 0xFFFFFFFFu);
}

}  // namespace

Encoded EncodeImage(const std::string &label, const SourceImage &image,
                    const EncodeSettings &settings, MemoryBudget &budget) {
    using Clock = std::chrono::steady_clock;
    JpegEncodeParam param{};
    param.srcData = image.pixels;
    param.srcSize = image.size;
    param.width = image.width;
    param.height = image.height;
    param.bitsPerPixel = image.bitsPerPixel;
    param.quality = settings.quality;
    param.subsampling = settings.subsampling;
    param.colorOrder = image.colorOrder;

    Encoded result;
    if (!settings.exactSize && !settings.measureOnly) {
        const std::uint64_t first = FirstBufferSize(image, settings.subsampling);
        if (budget.TryReserve(first)) {
            // Not initialised: the pages past the JPEG's end are never
            // touched, so they take address space but no memory.
            const std::unique_ptr<std::uint8_t[]> buffer =
                std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(first));
            param.dstData = buffer.get();
            param.dstSize = static_cast<std::uint32_t>(first);
            const Clock::time_point start = Clock::now();
            const std::uint16_t status = Jpeg_EncodeStart(&param, JPEG_MODE_ENCODE);
            result.encodeMs = Milliseconds(Clock::now() - start);
            if (status == 0) {
                result.jpeg.assign(buffer.get(), buffer.get() + param.dstSize);
                return result;
            }
            // Short, or rejected: the measuring pass says which.
            budget.Release(first);
        }
    }

    const Clock::time_point start = Clock::now();
    const std::uint16_t measured = Jpeg_EncodeStart(&param, JPEG_MODE_MEASURE);
    result.measureMs = Milliseconds(Clock::now() - start);
    result.measured = true;
    if (measured != 0) {
        throw EncoderFailure(label + ": the encoder rejected the " + image.format +
                             " image: " + DescribeStatus(measured));
    }
    const std::uint32_t size = param.dstSize;
    result.measuredSize = size;
    if (settings.measureOnly) return result;
    try {
        budget.Reserve(size, "the " + std::to_string(size) + "-byte JPEG");
    } catch (const InputError &error) {
        throw InputFailure(label + ": " + error.what());
    }
    result.jpeg.resize(size);
    param.dstData = result.jpeg.data();
    param.dstSize = size;
    const Clock::time_point before = Clock::now();
    const std::uint16_t encoded = Jpeg_EncodeStart(&param, JPEG_MODE_ENCODE);
    result.encodeMs = Milliseconds(Clock::now() - before);
    if (encoded != 0) {
        throw EncoderFailure(label + ": the encoder failed on the " + image.format +
                             " image: " + DescribeStatus(encoded));
    }
    if (param.dstSize != size) {
        throw EncoderFailure(label + ": the encoder wrote " + std::to_string(param.dstSize) +
                             " bytes after measuring " + std::to_string(size));
    }
    return result;
}

}  // namespace rjtool
