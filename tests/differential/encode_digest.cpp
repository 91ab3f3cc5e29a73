// Encodes a reproducible random set of calls at every CPU level this machine
// runs and prints one line per call and level: the status words and lengths
// of the measuring and the writing call, and a hash of the whole output
// buffer (so a byte written past the reported length shows too). Two builds
// that print the same lines produce the same bytes; scripts/differential.sh
// builds it against two commits and compares, and the big-endian check
// compares an s390x build's plain level with the host's.
//
//   encode_digest <seed> <calls> [<highest level>]
//
// The calls draw every parameter the encoder reads: size (mostly small, some
// wide or tall, edges of every MCU kind), bits per pixel, colour order,
// subsampling, quality, and the picture (noise, gradients, flat areas,
// stripes that give large coefficients), with now and then a source cut
// short or an output buffer too small, so the failure paths are compared as
// well. The generator is written out here, not taken from <random>, whose
// distributions differ between standard libraries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encoder/entry_point.h"
#include "rasterjpeg.h"

namespace {

// splitmix64: the same sequence on every compiler and byte order.
struct Random {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
};

std::uint64_t Fnv1a(const std::uint8_t *p, std::size_t n) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ULL;
    }
    return h;
}

std::uint32_t Dimension(Random *r) {
    switch (r->Below(8)) {
        case 0:
            return 1 + r->Below(8);  // smaller than one MCU
        case 1:
            return 8 * (1 + r->Below(8)) + r->Below(2) * 8;  // whole MCUs
        case 2:
            return 300 + r->Below(700);  // wide or tall
        default:
            return 1 + r->Below(160);
    }
}

std::uint8_t Clamp(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void Paint(Random *r, std::vector<std::uint8_t> *src, std::uint32_t stride, std::uint32_t height) {
    const std::uint32_t kind = r->Below(5);
    const auto base = static_cast<std::int32_t>(r->Below(256));
    const auto period = 1 + r->Below(12);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < stride; ++x) {
            std::uint8_t v = 0;
            switch (kind) {
                case 0:
                    v = static_cast<std::uint8_t>(r->Next());
                    break;
                case 1:
                    v = Clamp(base + static_cast<std::int32_t>((x + 2 * y) % 97) -
                              static_cast<std::int32_t>(r->Below(9)));
                    break;
                case 2:
                    v = static_cast<std::uint8_t>(base);
                    break;
                case 3:
                    v = ((x / period + y / period) & 1U) != 0 ? 255 : 0;
                    break;
                default:
                    v = r->Below(40) == 0 ? static_cast<std::uint8_t>(r->Next())
                                          : static_cast<std::uint8_t>(base);
                    break;
            }
            (*src)[static_cast<std::size_t>(y) * stride + x] = v;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: encode_digest <seed> <calls> [<highest level>]\n");
        return 2;
    }
    Random r{std::strtoull(argv[1], nullptr, 10)};
    const unsigned long calls = std::strtoul(argv[2], nullptr, 10);
    unsigned highest = Jpeg_DetectCpuLevel();
    if (argc > 3) {
        const unsigned asked = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
        if (asked < highest) highest = asked;
    }
    static const std::uint16_t kBits[4] = {8, 16, 24, 32};
    std::vector<std::uint8_t> src;
    std::vector<std::uint8_t> dst;
    for (unsigned long call = 0; call < calls; ++call) {
        JpegEncodeParam p{};
        p.width = Dimension(&r);
        p.height = Dimension(&r);
        if (r.Below(4) == 0) p.height = 1 + r.Below(24);  // wide strips
        p.bitsPerPixel = kBits[r.Below(4)];
        p.colorOrder = static_cast<std::uint8_t>(r.Below(3));
        p.subsampling = static_cast<std::uint8_t>(r.Below(3));
        p.quality = static_cast<std::uint8_t>(1 + r.Below(100));
        if (r.Below(50) == 0) p.quality = static_cast<std::uint8_t>(r.Below(2) * 101);  // refused
        const std::uint32_t stride = ((p.width * p.bitsPerPixel + 31U) & ~31U) / 8U;
        src.assign(static_cast<std::size_t>(stride) * p.height, 0);
        Paint(&r, &src, stride, p.height);
        p.srcData = src.data();
        p.srcSize = static_cast<std::uint32_t>(src.size());
        if (r.Below(30) == 0) p.srcSize = r.Below(p.srcSize + 1);  // source cut short
        const std::uint32_t roomCut = r.Below(20) == 0 ? 1 + r.Below(4096) : 0;
        for (unsigned level = 0; level <= highest; ++level) {
            JpegEncodeParam measure = p;
            measure.dstData = nullptr;
            measure.dstSize = 0;
            const std::uint16_t measured =
                Jpeg_EncodeAtLevel(&measure, JPEG_MODE_MEASURE, static_cast<JpegCpuLevel>(level));
            JpegEncodeParam encode = p;
            std::uint32_t room = measure.dstSize != 0 ? measure.dstSize : 1024U;
            if (roomCut != 0) room = roomCut < room ? room - roomCut : 1;
            dst.assign(room, 0xA5);
            encode.dstData = dst.data();
            encode.dstSize = room;
            const std::uint16_t encoded =
                Jpeg_EncodeAtLevel(&encode, JPEG_MODE_ENCODE, static_cast<JpegCpuLevel>(level));
            std::printf("%lu %u %ux%u %u %u %u q%u: %04x %u %04x %u %016llx\n", call, level,
                        p.width, p.height, p.bitsPerPixel, p.colorOrder, p.subsampling, p.quality,
                        measured, measure.dstSize, encoded, encode.dstSize,
                        static_cast<unsigned long long>(Fnv1a(dst.data(), dst.size())));
        }
    }
    return 0;
}
