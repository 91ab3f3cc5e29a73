#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_encode into fuzz/corpus/.

Each seed is one call in the input layout that fuzz_encode.cpp describes:
flags, raw mode, width, height, bit count, colour order, quality,
subsampling, reserved, CPU level, the source size (kind, amount), the output
capacity (kind, amount) and then pixel bytes. The seeds cover every format and
subsampling in both modes, exact, short and long buffers, null buffers and
each kind of rejected block, so that the fuzzer starts from every path.
"""
import os
import struct

MEASURE, ENCODE = 0, 1
RAW_MODE, RAW_DIMS, RAW_BITS, RAW_QUALITY, RAW_SUBSAMPLING = 0x02, 0x04, 0x08, 0x10, 0x20
NULL_SRC, NULL_DST = 0x40, 0x80
BITS = {8: 0, 16: 1, 24: 2, 32: 3}
EXACT, SHORT, LONG, AMOUNT = 0, 1, 2, 3


def seed(mode=ENCODE, flags=0, raw_mode=0, width=16, height=16, bits=24, color=0,
         quality=75, subsampling=0, level=2, src=(EXACT, 0), dst=(EXACT, 0), pixels=64):
    out = bytearray([flags | (mode & 1), raw_mode])
    if flags & RAW_DIMS:
        out += struct.pack("<II", width, height)
    else:
        out += bytes([width - 1, height - 1])
    out += struct.pack("<H", bits if flags & RAW_BITS else BITS[bits])
    out += bytes([color])
    out += bytes([quality if flags & RAW_QUALITY else quality - 1])
    out += bytes([subsampling])
    out += struct.pack("<I", 0x5EED)
    out += bytes([level])
    out += struct.pack("<BH", src[0], src[1]) + struct.pack("<BH", dst[0], dst[1])
    # Pixels: a ramp with a few saturated bytes, repeated by the target.
    out += bytes((i * 37 + (i >> 3) * 11) & 0xFF if i % 13 else 0xFF for i in range(pixels))
    return bytes(out)


SEEDS = {
    "grey_measure": seed(MEASURE, width=8, height=8, bits=8, level=0),
    "grey_odd_encode": seed(width=45, height=31, bits=8, quality=100, subsampling=2),
    "bgr24_h2v1_exact": seed(width=17, height=9, bits=24, color=1, subsampling=1, level=1),
    "rgb24_h2v2_plain": seed(width=40, height=24, bits=24, level=0),
    "rgb16_h2v2_short_output": seed(width=33, height=17, bits=16, dst=(SHORT, 9)),
    "bgr32_h1v1_long_output": seed(width=9, height=9, bits=32, color=1, subsampling=2,
                                   dst=(LONG, 100)),
    "rgb24_h2v2_source_one_short": seed(width=16, height=16, bits=24, src=(SHORT, 0)),
    "grey_source_top_row_missing": seed(width=45, height=31, bits=8, src=(SHORT, 44)),
    "rgb32_h2v1_header_capacity": seed(width=20, height=20, bits=32, subsampling=1,
                                       dst=(AMOUNT, 500)),
    "grey_line_65535": seed(MEASURE, flags=RAW_DIMS, width=65535, height=1, bits=8),
    "rgb16_column_600": seed(MEASURE, flags=RAW_DIMS, width=1, height=600, bits=16),
    "width_zero": seed(flags=RAW_DIMS, width=0, height=5),
    "width_above_65535": seed(flags=RAW_DIMS, width=70000, height=5),
    "quality_101": seed(flags=RAW_QUALITY, quality=101),
    "subsampling_3": seed(flags=RAW_SUBSAMPLING, subsampling=3),
    "bits_12": seed(flags=RAW_BITS, bits=12),
    "mode_2": seed(flags=RAW_MODE, raw_mode=2),
    "null_source": seed(flags=NULL_SRC, width=24, height=24),
    "null_output": seed(flags=NULL_DST, width=24, height=24, bits=32),
}

if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(here, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
