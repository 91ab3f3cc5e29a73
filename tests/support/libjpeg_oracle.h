// libjpeg-turbo as the tests' independent reference: a strict decoder for
// the library's output, and a reference encoder configured as the library
// works (integer DCT, standard Huffman tables, quality-scaled example
// quantisation tables, no optimisation, no restarts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "test_images.h"

namespace rjtest {

// Colour space of decoded colour pixels. Grey streams always decode to grey.
enum class DecodeAs { Rgb, YCbCr };

struct DecodedImage {
    bool ok = false;
    std::string error;  // libjpeg's first error or warning when !ok
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
    int hSamp[3] = {0, 0, 0};
    int vSamp[3] = {0, 0, 0};
    bool progressive = false;
    bool arithmetic = false;
    // Top row first, components interleaved (grey; R,G,B; or Y,Cb,Cr).
    std::vector<std::uint8_t> pixels;

    // One channel of the decoded pixels, width * height samples.
    std::vector<std::uint8_t> Channel(int c) const;
};

// Decodes a whole stream from memory. Any libjpeg error or warning (corrupt
// data, premature end, extraneous bytes) makes the result !ok instead of
// ending the process.
DecodedImage DecodeJpeg(std::span<const std::uint8_t> jpeg, DecodeAs space = DecodeAs::Rgb);

struct ReferenceJpeg {
    bool ok = false;
    std::string error;
    std::vector<std::uint8_t> bytes;
};

// A grey image of width x height from the top-left corner of the plane
// (libjpeg pads the edges itself by repeating the last column and row).
ReferenceJpeg EncodeGreyReference(const Plane &grey, std::uint32_t width, std::uint32_t height,
                                  int quality);

// A 4:4:4 YCbCr image fed as YCbCr samples (no colour conversion), all
// sampling factors 1.
ReferenceJpeg EncodeYcc444Reference(const CodedPlanes &planes, std::uint32_t width,
                                    std::uint32_t height, int quality);

// A 4:2:2 (yHSamp 2, yVSamp 1) or 4:2:0 (2, 2) image through libjpeg's raw
// data interface, fed already subsampled planes padded to whole MCUs. Fails
// (ok false) when libjpeg would insert dummy blocks for a partial MCU, since
// it then codes something other than the planes given.
ReferenceJpeg EncodeRawReference(const CodedPlanes &planes, std::uint32_t width,
                                 std::uint32_t height, int yHSamp, int yVSamp, int quality);

// Where the entropy-coded data of a stream lies: [begin, end), from the first
// byte after the SOS segment to the first marker after it (the EOI of a
// single-scan stream). nullopt if the stream has no well-formed SOS.
struct EntropySpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::optional<EntropySpan> LocateEntropyData(std::span<const std::uint8_t> jpeg);

// The entropy-coded bytes themselves (empty if there is no SOS).
std::vector<std::uint8_t> EntropyCodedData(std::span<const std::uint8_t> jpeg);

}  // namespace rjtest
