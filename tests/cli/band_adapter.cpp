// A stand-in for the library's band encoder, linked into the command only
// while the library does not define Jpeg_BandBegin (the top-level check in
// cli/CMakeLists.txt). It collects the bands into a whole raster and makes
// one Jpeg_EncodeStart call with the last one, so the command's streaming
// code can be tested for the bytes it must give; it has none of the real
// encoder's memory savings.

#include <cstdint>
#include <cstring>
#include <vector>

#include "rasterjpeg.h"

namespace {

struct AdapterState {
    JpegEncodeParam param{};
    std::uint8_t mode = JPEG_MODE_ENCODE;
    std::uint64_t stride = 0;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> raster;
};

AdapterState *StateOf(const JpegBandEncoder *enc) {
    AdapterState *state = nullptr;
    std::memcpy(&state, enc->opaque, sizeof state);
    return state;
}

}  // namespace

extern "C" uint16_t Jpeg_BandBegin(JpegBandEncoder *enc, JpegEncodeParam *param, uint8_t mode) {
    if (enc == nullptr || param == nullptr) return JPEG_ERR_BASE | JPEG_ERR_PARAM;
    JpegEncodeParam check = *param;
    check.srcData = nullptr;
    check.srcSize = 0;
    check.dstData = nullptr;
    check.dstSize = 0;
    const std::uint16_t status = Jpeg_EncodeStart(&check, JPEG_MODE_MEASURE);
    if (status == (JPEG_ERR_BASE | JPEG_ERR_SIZE) || status == (JPEG_ERR_BASE | JPEG_ERR_PARAM) ||
        status == (JPEG_ERR_BASE | JPEG_ERR_BITCOUNT)) {
        return status;
    }
    if (mode > JPEG_MODE_ENCODE) return JPEG_ERR_BASE | JPEG_ERR_PARAM;
    auto *state = new AdapterState;
    delete StateOf(enc);
    std::memcpy(enc->opaque, &state, sizeof state);
    state->param = *param;
    state->mode = mode;
    state->stride = (std::uint64_t{param->width} * param->bitsPerPixel + 31) / 32 * 4;
    state->raster.assign(static_cast<std::size_t>(state->stride * param->height), 0);
    param->dstSize = 0;  // the headers come with the last band
    return 0;
}

extern "C" uint16_t Jpeg_BandWrite(JpegBandEncoder *enc, const uint8_t *rows, int32_t stride,
                                   uint32_t rowCount, uint8_t *dst, uint32_t *dstSize) {
    AdapterState *state = StateOf(enc);
    if (state == nullptr || rows == nullptr || dstSize == nullptr) {
        return JPEG_ERR_BASE | JPEG_ERR_PARAM;
    }
    const std::uint32_t height = state->param.height;
    if (rowCount > height - state->rows) return JPEG_ERR_BASE | JPEG_ERR_PARAM;
    const bool last = state->rows + rowCount == height;
    if (!last) {
        for (std::uint32_t i = 0; i < rowCount; ++i) {
            std::memcpy(state->raster.data() + (height - 1 - state->rows - i) * state->stride,
                        rows + static_cast<std::ptrdiff_t>(i) * stride,
                        static_cast<std::size_t>(state->stride));
        }
        state->rows += rowCount;
        *dstSize = 0;
        return 0;
    }
    std::vector<std::uint8_t> raster = state->raster;
    for (std::uint32_t i = 0; i < rowCount; ++i) {
        std::memcpy(raster.data() + (height - 1 - state->rows - i) * state->stride,
                    rows + static_cast<std::ptrdiff_t>(i) * stride,
                    static_cast<std::size_t>(state->stride));
    }
    JpegEncodeParam p = state->param;
    p.srcData = raster.data();
    p.srcSize = static_cast<std::uint32_t>(raster.size());
    // Too little room is the overrun word, with nothing taken, as the band
    // encoder does.
    const std::uint16_t measured = Jpeg_EncodeStart(&p, JPEG_MODE_MEASURE);
    if (measured != 0) return measured;
    if (p.dstSize > *dstSize) return JPEG_ERR_BASE | JPEG_ERR_OVERRUN;
    p.dstData = dst;
    p.dstSize = *dstSize;
    const std::uint16_t status = Jpeg_EncodeStart(&p, state->mode);
    if (status != 0) return status;
    *dstSize = p.dstSize;
    state->rows = height;
    state->raster = std::move(raster);
    return 0;
}

extern "C" uint32_t Jpeg_BandBound(const JpegBandEncoder *enc, uint32_t rowCount) {
    const AdapterState *state = StateOf(enc);
    if (state == nullptr) return 0;
    if (state->rows + rowCount < state->param.height) return 0;
    // Not a bound: the command retries with more room on an overrun.
    return static_cast<std::uint32_t>(state->raster.size() / 2 + 4096);
}
