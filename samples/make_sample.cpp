// Writes the sample chart, samples/chart.bmp and samples/chart.png: colour
// bars, ramps, one-pixel lines, a zone plate and lettering. Each of them
// shows one way a JPEG can go wrong: colour bleeding at saturated edges
// under chroma subsampling, banding in ramps, ringing and aliasing at fine
// detail, and smeared edges around text.
//
// Usage: make-sample OUTPUT_FOLDER
//
// Everything is integer arithmetic, so the chart is the same on every
// machine and the committed files can be checked against a fresh run.

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

struct Rgb {
    std::uint8_t r, g, b;
};

// A 5 x 7 font for the chart's lettering; each row is five bits, leftmost
// pixel in the highest bit.
struct Glyph {
    char c;
    std::array<std::uint8_t, 7> rows;
};
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
};

struct Text {
    const char *text;
    unsigned left, top, scale;
    Rgb ink;
};
constexpr Text kLettering[] = {
    {"RASTERJPEG TEST CHART", 16, 350, 3, {0, 0, 0}},
    {"0123456789", 16, 386, 2, {160, 0, 0}},
    {"RASTERJPEG 4:2:0 4:2:2 4:4:4 0123456789", 16, 410, 1, {0, 0, 0}},
    {"4:4:4 4:2:2 4:2:0", 16, 446, 2, {255, 255, 255}},
};

bool InkAt(const Text &t, unsigned x, unsigned y) {
    if (x < t.left || y < t.top) return false;
    const unsigned cell = 6 * t.scale;  // five columns and one of spacing
    const unsigned column = (x - t.left) / t.scale % 6;
    const unsigned row = (y - t.top) / t.scale;
    std::size_t index = (x - t.left) / cell;
    if (row >= 7 || column >= 5) return false;
    for (const char *p = t.text; *p != '\0'; ++p, --index) {
        if (index != 0) continue;
        for (const Glyph &g : kFont) {
            if (g.c == *p) return ((g.rows[row] >> (4 - column)) & 1u) != 0;
        }
        return false;
    }
    return false;
}

std::uint8_t Ramp(unsigned x, unsigned width) {
    return static_cast<std::uint8_t>(x * 255 / (width - 1));
}

Rgb ChartPixel(unsigned x, unsigned y) {
    static constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    if (y < 96) return kBars[x / 80];
    if (y < 144) {
        const std::uint8_t v = Ramp(x, kWidth);
        return {v, v, v};
    }
    if (y < 192) {
        const std::uint8_t v = Ramp(x, kWidth);
        if (y < 160) return {v, 0, 0};
        if (y < 176) return {0, v, 0};
        return {0, 0, v};
    }
    if (y < 336) {
        if (x < 320) {
            // One-pixel detail: vertical lines, horizontal lines, a
            // checkerboard and two-pixel diagonals.
            bool on = false;
            switch (x / 80) {
                case 0:
                    on = (x & 1u) != 0;
                    break;
                case 1:
                    on = (y & 1u) != 0;
                    break;
                case 2:
                    on = ((x ^ y) & 1u) != 0;
                    break;
                default:
                    on = ((x + y) / 2 & 1u) != 0;
                    break;
            }
            const std::uint8_t v = on ? 255 : 0;
            return {v, v, v};
        }
        // Zone plate: a triangle wave in the squared distance from the
        // centre, so the rings get finer towards the corners.
        const int dx = static_cast<int>(x) - 480;
        const int dy = static_cast<int>(y) - 264;
        const unsigned phase = static_cast<unsigned>((dx * dx + dy * dy) * 5 / 4) % 512;
        const auto v = static_cast<std::uint8_t>(phase < 256 ? phase : 511 - phase);
        return {v, v, v};
    }
    // Lettering on paper, with a band of white-on-blue type at the bottom,
    // and colour patches on the right.
    if (x >= 400) {
        static constexpr Rgb kPatches[12] = {{115, 82, 68},  {194, 150, 130}, {98, 122, 157},
                                             {87, 108, 67},  {133, 128, 177}, {103, 189, 170},
                                             {214, 126, 44}, {80, 91, 166},   {193, 90, 99},
                                             {94, 60, 108},  {157, 188, 64},  {224, 163, 46}};
        const unsigned px = (x - 400) / 60;
        const unsigned py = (y - 336) / 48;
        if ((x - 400) % 60 < 4 || (y - 336) % 48 < 4) return {255, 255, 255};
        return kPatches[py * 4 + px];
    }
    const bool band = y >= 438;
    for (const Text &t : kLettering) {
        if (InkAt(t, x, y)) return t.ink;
    }
    return band ? Rgb{0, 0, 128} : Rgb{255, 255, 255};
}

void Put16(std::vector<std::uint8_t> &out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    Put16(out, v & 0xFFFFu);
    Put16(out, v >> 16);
}

bool WriteBmp(const std::string &path) {
    const std::uint32_t stride = (kWidth * 3 + 3) / 4 * 4;
    const std::uint32_t pixels = stride * kHeight;
    std::vector<std::uint8_t> file;
    file.push_back('B');
    file.push_back('M');
    Put32(file, 54 + pixels);
    Put32(file, 0);
    Put32(file, 54);
    Put32(file, 40);
    Put32(file, kWidth);
    Put32(file, kHeight);  // positive: bottom row first
    Put16(file, 1);
    Put16(file, 24);
    Put32(file, 0);  // BI_RGB
    Put32(file, pixels);
    Put32(file, 2835);  // 72 dpi
    Put32(file, 2835);
    Put32(file, 0);
    Put32(file, 0);
    for (unsigned row = 0; row < kHeight; ++row) {
        const unsigned y = kHeight - 1 - row;
        for (unsigned x = 0; x < kWidth; ++x) {
            const Rgb c = ChartPixel(x, y);
            file.push_back(c.b);
            file.push_back(c.g);
            file.push_back(c.r);
        }
        file.resize(file.size() + (stride - kWidth * 3), 0);
    }
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

// No local here has a destructor: libpng's errors longjmp out of it.
bool WritePngRows(png_structp png, png_infop info, std::FILE *f, png_bytep *rows) {
    // NOLINTNEXTLINE(cert-err52-cpp): libpng reports errors only by longjmp.
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // 72 dpi, as the BMP says, so that both give the same JPEG.
    png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

bool WritePng(const std::string &path) {
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 3);
    std::vector<png_bytep> rows(kHeight);
    for (unsigned y = 0; y < kHeight; ++y) {
        rows[y] = pixels.data() + std::size_t{y} * kWidth * 3;
        for (unsigned x = 0; x < kWidth; ++x) {
            const Rgb c = ChartPixel(x, y);
            rows[y][3 * x] = c.r;
            rows[y][3 * x + 1] = c.g;
            rows[y][3 * x + 2] = c.b;
        }
    }
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const bool ok = info != nullptr && WritePngRows(png, info, f, rows.data());
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: make-sample OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct Output {
        const char *name;
        bool (*write)(const std::string &);
    };
    for (const Output &output : {Output{"/chart.bmp", WriteBmp}, Output{"/chart.png", WritePng}}) {
        const std::string path = folder + output.name;
        if (!output.write(path)) {
            (void)std::fprintf(stderr, "make-sample: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("wrote %s\n", path.c_str());
    }
    return 0;
}
