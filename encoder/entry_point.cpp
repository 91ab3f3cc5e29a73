// The exported entry point: parameter checks, the choice of pixel reader
// and the two mode runners.
#include "encoder/entry_point.h"

#include "encoder/dispatch.h"
#include "encoder/setup.h"
#include "encoder/status.h"

namespace {

// The frame header and the MCU grid carry the size in 16 bits. A larger
// size is refused like 0: coding its low 16 bits would write a wrong image
// and report success.
constexpr std::uint32_t kMaxDimension = 0xFFFF;
constexpr std::uint8_t kMaxQuality = 100;
constexpr std::uint8_t kSubsampleCount = 3;

// A null buffer is a buffer of no bytes, whatever its size field says:
// the first access then fails as it would on a buffer that is too small.
std::uint32_t UsableSize(const void *data, std::uint32_t size) {
    return data == nullptr ? 0 : size;
}

}  // namespace

std::uint32_t Jpeg_PrepareJob(const JpegEncodeParam *param, JpegJob *job, JpegCpuLevel level) {
    if (param->width == 0 || param->height == 0 || param->width > kMaxDimension ||
        param->height > kMaxDimension) {
        Jpeg_RaiseStatus(JPEG_ERR_SIZE);
        return 0;
    }
    if (param->quality == 0 || param->quality > kMaxQuality) {
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return 0;
    }
    if (param->subsampling >= kSubsampleCount) {
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return 0;
    }
    // The reader for 8, 16, 24 or 32 bits per pixel; any other size has none.
    const JpegReadMcuFn reader = Jpeg_SelectReader(param->bitsPerPixel, param->colorOrder, level);
    if (reader == nullptr) {
        Jpeg_RaiseStatus(JPEG_ERR_BITCOUNT);
        return 0;
    }
    job->versionMajor = 1;
    job->versionMinor = 0;
    job->quality = param->quality;
    job->readMcu = reader;
    return 1;
}

namespace {

// Both runners: the input stream over the source, the given output stream,
// and the encoder record, all local to this call. Returns 1 when the whole
// stream was written (or counted).
std::uint32_t RunWith(const JpegEncodeParam *param, JpegJob *job, JpegStream *output,
                      std::uint16_t flags, JpegCpuLevel level) {
    JpegStream input{};
    // The input stream is only ever read; its write slots are never called.
    Jpeg_InitMemoryStream(&input, UsableSize(param->srcData, param->srcSize),
                          const_cast<std::uint8_t *>(param->srcData));  // NOLINT
    job->flags = flags;
    // The block coder is the level's coder for this mode: chosen once here,
    // never tested per block.
    job->codeBlock = Jpeg_SelectBlockCoder(level, flags);
    JpegEncoder enc{};
    enc.input = &input;
    enc.output = output;
    enc.cpuLevel = level;
    return Jpeg_SetupEncoder(param, job, &enc);
}

}  // namespace

std::uint32_t Jpeg_RunMeasure(const JpegEncodeParam *param, JpegJob *job, JpegCpuLevel level) {
    JpegStream output{};
    Jpeg_InitCountingStream(&output);
    // The high-water mark is the length a memory stream would hold.
    return RunWith(param, job, &output, 0, level) != 0 ? output.size : 0;
}

std::uint32_t Jpeg_RunEncode(const JpegEncodeParam *param, JpegJob *job, JpegCpuLevel level) {
    JpegStream output{};
    Jpeg_InitMemoryStream(&output, UsableSize(param->dstData, param->dstSize), param->dstData);
    return RunWith(param, job, &output, JPEG_FLAG_WRITE, level) != 0 ? output.position : 0;
}

std::uint16_t Jpeg_EncodeAtLevel(JpegEncodeParam *param, std::uint8_t mode, JpegCpuLevel level) {
    JpegStatusWord = JPEG_ERR_BASE;
    if (param == nullptr) {
        // Nothing to check and nowhere to report a size.
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return JpegStatusWord;
    }
    JpegJob job{};
    if (Jpeg_PrepareJob(param, &job, level) == 0) return JpegStatusWord;
    std::uint32_t length = 0;
    if (mode == JPEG_MODE_MEASURE) {
        length = Jpeg_RunMeasure(param, &job, level);
    } else if (mode == JPEG_MODE_ENCODE) {
        length = Jpeg_RunEncode(param, &job, level);
    } else {
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return JpegStatusWord;
    }
    param->dstSize = length;
    return length != 0 ? 0 : JpegStatusWord;
}

// The kernels are chosen afresh for every call from what the CPU reports.
extern "C" RASTERJPEG_API std::uint16_t Jpeg_EncodeStart(JpegEncodeParam *param,
                                                         std::uint8_t mode) {
    return Jpeg_EncodeAtLevel(param, mode, Jpeg_DetectCpuLevel());
}
