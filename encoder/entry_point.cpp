// The exported entry point: the plan, the job and the two mode runners.
#include "encoder/entry_point.h"

#include "core/status.h"
#include "encoder/plan.h"
#include "encoder/setup.h"

namespace {

// A null buffer is a buffer of no bytes, whatever its size field says:
// the first access then fails as it would on a buffer that is too small.
std::uint32_t UsableSize(const void *data, std::uint32_t size) {
    return data == nullptr ? 0 : size;
}

}  // namespace

std::uint32_t Jpeg_PrepareJob(const JpegEncodeParam *param, JpegJob *job, JpegEncoder *plan,
                              JpegCpuLevel level) {
    const std::uint16_t code = Jpeg_PlanEncoder(param, level, plan);
    if (code != 0) {
        Jpeg_RaiseStatus(code);
        return 0;
    }
    job->versionMajor = 1;
    job->versionMinor = 0;
    return 1;
}

namespace {

// Both runners: the input stream over the source, the given output stream,
// and the encoder record (the plan with the streams), all local to this
// call. Returns 1 when the whole stream was written (or counted).
std::uint32_t RunWith(const JpegEncodeParam *param, JpegJob *job, const JpegEncoder *plan,
                      JpegStream *output, std::uint16_t flags) {
    JpegStream input{};
    // The input stream is only ever read; its write slots are never called.
    Jpeg_InitMemoryStream(&input, UsableSize(param->srcData, param->srcSize),
                          const_cast<std::uint8_t *>(param->srcData));  // NOLINT
    job->flags = flags;
    JpegEncoder enc = *plan;
    enc.input = &input;
    enc.output = output;
    return Jpeg_SetupEncoder(job, &enc);
}

}  // namespace

std::uint32_t Jpeg_RunMeasure(const JpegEncodeParam *param, JpegJob *job, const JpegEncoder *plan) {
    JpegStream output{};
    Jpeg_InitCountingStream(&output);
    // The high-water mark is the length a memory stream would hold.
    return RunWith(param, job, plan, &output, 0) != 0 ? output.size : 0;
}

std::uint32_t Jpeg_RunEncode(const JpegEncodeParam *param, JpegJob *job, const JpegEncoder *plan) {
    JpegStream output{};
    Jpeg_InitMemoryStream(&output, UsableSize(param->dstData, param->dstSize), param->dstData);
    return RunWith(param, job, plan, &output, JPEG_FLAG_WRITE) != 0 ? output.position : 0;
}

std::uint16_t Jpeg_EncodeAtLevel(JpegEncodeParam *param, std::uint8_t mode, JpegCpuLevel level) {
    JpegStatusWord = JPEG_ERR_BASE;
    if (param == nullptr) {
        // Nothing to check and nowhere to report a size.
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return JpegStatusWord;
    }
    JpegJob job{};
    JpegEncoder plan{};
    if (Jpeg_PrepareJob(param, &job, &plan, level) == 0) return JpegStatusWord;
    std::uint32_t length = 0;
    if (mode == JPEG_MODE_MEASURE) {
        length = Jpeg_RunMeasure(param, &job, &plan);
    } else if (mode == JPEG_MODE_ENCODE) {
        length = Jpeg_RunEncode(param, &job, &plan);
    } else {
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return JpegStatusWord;
    }
    param->dstSize = length;
    return length != 0 ? 0 : JpegStatusWord;
}

extern "C" RASTERJPEG_API std::uint16_t Jpeg_EncodeStart(JpegEncodeParam *param,
                                                         std::uint8_t mode) {
    return Jpeg_EncodeAtLevel(param, mode, Jpeg_HostCpuLevel());
}
