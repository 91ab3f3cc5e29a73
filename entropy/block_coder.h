// The block entropy coder: one quantised block into baseline Huffman bits.
#pragma once

#include <cstdint>

struct JpegEncoder;
struct JpegComponent;
struct JpegHuffTable;

// DC difference against the component's predictor, then the AC run/size
// symbols in zigzag order. Counts (measure) or appends (encode) the bytes.
std::uint32_t Jpeg_EncodeBlock(JpegEncoder *enc, JpegComponent *comp, const std::int16_t *block);
std::uint32_t Jpeg_EncodeDC(JpegEncoder *enc, const JpegHuffTable *dcTable, std::int32_t diff);
std::uint32_t Jpeg_EncodeAC(JpegEncoder *enc, const JpegHuffTable *acTable,
                            const std::int16_t *block);
