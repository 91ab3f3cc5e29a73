// The encode step: a decoded image in, the library's JPEG bytes out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "memory_budget.h"

namespace rjtool {

struct EncodeSettings {
    std::uint8_t quality = 75;
    std::uint8_t subsampling = 0;  // JPEG_SUBSAMPLE_*
    bool exactSize = false;        // measure first, to allocate exactly the size
    bool measureOnly = false;      // measure, encode nothing
};

// The JPEG of one image, and how it was made.
struct Encoded {
    std::vector<std::uint8_t> jpeg;  // empty when only measured
    bool measured = false;
    std::uint32_t measuredSize = 0;
    double measureMs = 0;
    double encodeMs = 0;
};

// Encodes image: straight into a buffer of the first size, or, when that
// is short (or settings ask for it), measured first and then encoded into a
// buffer of exactly its size. The bytes are the same either way; only the
// number of passes differs. Every buffer is reserved in budget first.
// Throws EncoderFailure when the library rejects the image and InputFailure
// when the JPEG does not fit the budget, their messages starting with label.
Encoded EncodeImage(const std::string &label, const SourceImage &image,
                    const EncodeSettings &settings, MemoryBudget &budget);

}  // namespace rjtool
