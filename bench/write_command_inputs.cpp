// Writes the command benchmark's inputs (scripts/bench-command.sh): the
// flower photograph and the synthetic A4 page of bench_images.h, each as a
// binary PPM and a 24-bit bottom-up BMP.
//
//   write_command_inputs FLOWER.png OUTDIR

#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_images.h"

namespace {

// Appends the low bytes of value, least significant first, as BMP fields need: Put(out, 54, 4)
// adds 54, 0, 0, 0.
void Put(std::vector<std::uint8_t> &out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Creates or overwrites path with head followed directly by body; a failed open, a short write or
// a failed close throws.
void Write(const std::string &path, const std::vector<std::uint8_t> &head,
           const std::vector<std::uint8_t> &body) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(head.data(), 1, head.size(), file) != head.size() ||
        std::fwrite(body.data(), 1, body.size(), file) != body.size() || std::fclose(file) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The raster is a BMP's pixel array already: bottom-up, BGR, padded.
void WriteBmp(const std::string &path, const rjbench::Raster &r) {
    std::vector<std::uint8_t> head = {'B', 'M'};
    // File size: 14 bytes of file header and 40 of info header make 54, then the pixels. The field
    // has 32 bits, so the total must fit them.
    Put(head, static_cast<std::uint32_t>(54 + r.pixels.size()), 4);
    Put(head, 0, 4);
    // Offset of the pixel array, right behind both headers.
    Put(head, 54, 4);
    Put(head, 40, 4);
    Put(head, r.width, 4);
    // A positive height tells readers that the bottom row comes first, which matches the raster's
    // order.
    Put(head, r.height, 4);
    Put(head, 1, 2);
    Put(head, 24, 2);
    Put(head, 0, 4);
    Put(head, static_cast<std::uint32_t>(r.pixels.size()), 4);
    // Pixels per metre: 300 / 0.0254 is about 11811.
    Put(head, 11811, 4);  // 300 dpi
    Put(head, 11811, 4);
    Put(head, 0, 4);
    Put(head, 0, 4);
    Write(path, head, r.pixels);
}

// PPM wants rows top-down, RGB and unpadded, so the pixels are rebuilt rather than copied.
void WritePpm(const std::string &path, const rjbench::Raster &r) {
    const std::string text =
        "P6\n" + std::to_string(r.width) + " " + std::to_string(r.height) + "\n255\n";
    std::vector<std::uint8_t> body;
    body.reserve(std::size_t{r.width} * r.height * 3);
    for (std::uint32_t y = 0; y < r.height; ++y) {
        // Stored rows run upwards: with height 2, y = 0 reads stored row 1. Stepping by stride
        // while copying only 3 * width bytes drops the padding.
        const std::uint8_t *row = r.pixels.data() + std::size_t{r.height - 1 - y} * r.stride;
        for (std::uint32_t x = 0; x < r.width; ++x)
            body.insert(body.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
    Write(path, {text.begin(), text.end()}, body);
}

}  // namespace

// Exits with 2 on wrong usage and 1 when loading or writing throws; files finished before the
// failure remain. OUTDIR must already exist, since fopen creates no directories.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_command_inputs FLOWER.png OUTDIR\n");
        return 2;
    }
    try {
        const rjbench::Raster flower = rjbench::LoadPngAsBgr(argv[1]);
        const rjbench::Raster page = rjbench::MakeA4Page(flower);
        const std::string dir = argv[2];
        WritePpm(dir + "/flower.ppm", flower);
        WriteBmp(dir + "/flower.bmp", flower);
        WritePpm(dir + "/page.ppm", page);
        WriteBmp(dir + "/page.bmp", page);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "write_command_inputs: %s\n", error.what());
        return 1;
    }
    return 0;
}
