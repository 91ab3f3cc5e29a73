// Encoder set-up: geometry, stride and packer from the parameter block,
// then the JPEG segments in their fixed order.
#include "encoder/setup.h"

#include "encoder/dispatch.h"
#include "encoder/scan.h"
#include "encoder/status.h"
#include "entropy/huffman_tables.h"
#include "syntax/headers.h"
#include "transform/quant_tables.h"

namespace {

constexpr std::uint16_t kMarkerSoi = 0xFFD8;
constexpr std::uint16_t kMarkerEoi = 0xFFD9;

// Sampling factor of the luminance component along one MCU side.
std::uint8_t LumaSampling(std::uint8_t mcuSide) {
    return mcuSide == 16 ? std::uint8_t{2} : std::uint8_t{1};
}

}  // namespace

std::uint32_t Jpeg_SetupEncoder(const JpegEncodeParam *param, const JpegJob *job,
                                JpegEncoder *enc) {
    if (job->versionMajor != 1 || job->versionMinor != 0) {
        Jpeg_RaiseStatus(JPEG_ERR_JOB);
        return 0;
    }
    enc->quality = job->quality;
    enc->flags = job->flags;
    enc->readMcu = job->readMcu;
    enc->codeBlock = job->codeBlock;
    // The block transform and the packer follow the level the runner chose.
    const auto level = static_cast<JpegCpuLevel>(enc->cpuLevel);
    enc->transformBlock = Jpeg_SelectTransform(level);

    enc->input->SetReadOrder(enc->input, JPEG_ORDER_LITTLE);
    enc->output->SetWriteOrder(enc->output, JPEG_ORDER_BIG);
    enc->inputStart = enc->input->position;
    enc->width = param->width;
    enc->height = param->height;

    // Row bit length rounded up to whole 32-bit words, in bytes. The width
    // is at most 65535, so the product fits in 32 bits.
    enc->rowStride = ((enc->width * param->bitsPerPixel + 31U) & ~31U) / 8U;
    if (param->bitsPerPixel == 8) {
        enc->componentCount = 1;
        enc->mcuWidth = 8;
        enc->mcuHeight = 8;
        enc->packMcu = nullptr;
    } else {
        enc->componentCount = 3;
        switch (param->subsampling) {
            case JPEG_SUBSAMPLE_H2V2:
                enc->mcuWidth = 16;
                enc->mcuHeight = 16;
                enc->packMcu = Jpeg_SelectPacker(JPEG_SUBSAMPLE_H2V2, level);
                break;
            case JPEG_SUBSAMPLE_H2V1:
                enc->mcuWidth = 16;
                enc->mcuHeight = 8;
                enc->packMcu = Jpeg_SelectPacker(JPEG_SUBSAMPLE_H2V1, level);
                break;
            default:
                enc->mcuWidth = 8;
                enc->mcuHeight = 8;
                enc->packMcu = Jpeg_SelectPacker(JPEG_SUBSAMPLE_H1V1, level);
                break;
        }
    }
    return Jpeg_WriteSegments(enc);
}

std::uint32_t Jpeg_WriteSegments(JpegEncoder *enc) {
    const auto validSide = [](std::uint8_t side) { return side == 8 || side == 16; };
    if (!validSide(enc->mcuWidth) || !validSide(enc->mcuHeight)) return 0;
    if (enc->componentCount == 1) {
        enc->components[0].hSamp = 1;
        enc->components[0].vSamp = 1;
    } else if (enc->componentCount == 3) {
        enc->components[0].hSamp = LumaSampling(enc->mcuWidth);
        enc->components[0].vSamp = LumaSampling(enc->mcuHeight);
        for (int c = 1; c < 3; ++c) {
            enc->components[c].hSamp = 1;
            enc->components[c].vSamp = 1;
        }
    } else {
        return 0;
    }

    // The tables live here until EOI; the components borrow pointers to them.
    JpegHuffTable huffTables[4];
    JpegQuantTable quantTables[2];

    JpegStream *out = enc->output;
    if (out->WriteWord(out, kMarkerSoi) == 0) return 0;
    if (Jpeg_WriteApp0(enc) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_APP0);
        return 0;
    }
    if (Jpeg_WriteHuffmanTables(enc, huffTables) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_DHT);
        return 0;
    }
    if (Jpeg_WriteQuantTables(enc, quantTables) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_DQT);
        return 0;
    }
    if (Jpeg_WriteFrameHeader(enc) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_SOF);
        return 0;
    }
    if (Jpeg_EncodeScan(enc) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_SCAN);
        return 0;
    }
    return out->WriteWord(out, kMarkerEoi) != 0 ? 1U : 0U;
}
