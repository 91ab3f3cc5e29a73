// PNG through libpng: grey, RGB and palette images of any bit depth, 16-bit
// samples scaled to 8 bits, and transparency composited onto white, as the
// picture would look printed on paper.

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "image.h"
#include "rasterjpeg.h"

namespace rjtool {
namespace {

// Everything one decode touches. libpng reports errors by longjmp back
// into RunDecode, so the state that changes lives here rather than in that
// function's locals.
struct PngJob {
    std::span<const std::uint8_t> file;
    MemoryBudget *budget = nullptr;
    std::size_t position = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    SourceImage image;
    std::vector<std::uint8_t> decoded;  // rows with alpha, before compositing
    std::vector<png_bytep> rows;
    char message[200] = {};
    char warning[200] = {};  // the last one: libpng often explains an error in a warning
};

void ReadData(png_structp png, png_bytep out, std::size_t count) {
    auto *job = static_cast<PngJob *>(png_get_io_ptr(png));
    if (count > job->file.size() - job->position) png_error(png, "truncated: the file ends early");
    std::memcpy(out, job->file.data() + job->position, count);
    job->position += count;
}

void OnError(png_structp png, png_const_charp message) {
    auto *job = static_cast<PngJob *>(png_get_error_ptr(png));
    (void)std::snprintf(job->message, sizeof job->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
    // Warnings (a bad ancillary chunk, say) do not stop the picture, but
    // the last one is kept for the error message that may follow.
    auto *job = static_cast<PngJob *>(png_get_error_ptr(png));
    (void)std::snprintf(job->warning, sizeof job->warning, "%s", message);
}

// White paper under a pixel of coverage alpha, rounded.
std::uint8_t OnWhite(unsigned value, unsigned alpha) {
    return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

std::string Describe(int colorType, int bitDepth, bool transparent, bool interlaced) {
    std::string name = "PNG " + std::to_string(bitDepth) + "-bit ";
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
            name += "grey";
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            name += "grey+alpha";
            break;
        case PNG_COLOR_TYPE_PALETTE:
            name += "palette";
            break;
        case PNG_COLOR_TYPE_RGB:
            name += "RGB";
            break;
        default:
            name += "RGBA";
            break;
    }
    if (transparent) name += " with transparency";
    if (interlaced) name += " interlaced";
    return name;
}

// Returns false when libpng reported an error (the message is in the job).
// No local here has a destructor: a longjmp may leave this frame.
bool RunDecode(PngJob *job) {
    // NOLINTNEXTLINE(cert-err52-cpp): libpng reports errors only by longjmp.
    if (setjmp(png_jmpbuf(job->png)) != 0) return false;

    png_set_read_fn(job->png, job, ReadData);
    png_read_info(job->png, job->info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(job->png, job->info, &width, &height, &bitDepth, &colorType, &interlace, nullptr,
                 nullptr);
    if (width > kMaxDimension || height > kMaxDimension) {
        (void)std::snprintf(
            job->message, sizeof job->message,
            "image size %u x %u is too large: the encoder takes 1 to 65535 pixels a side",
            static_cast<unsigned>(width), static_cast<unsigned>(height));
        return false;
    }
    // Deflate expands at most about 1032 to 1: an image far larger than
    // that cannot come from this file, and is not worth allocating for.
    const std::uint64_t rawBytes =
        std::uint64_t{height} * (1 + std::uint64_t{png_get_rowbytes(job->png, job->info)});
    if (rawBytes > std::uint64_t{job->file.size()} * 1032 + 65536) {
        (void)std::snprintf(job->message, sizeof job->message,
                            "truncated or corrupt: %u x %u pixels cannot be stored in %zu bytes",
                            static_cast<unsigned>(width), static_cast<unsigned>(height),
                            job->file.size());
        return false;
    }

    const bool transparent = png_get_valid(job->png, job->info, PNG_INFO_tRNS) != 0;
    bool grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        if (png_get_PLTE(job->png, job->info, &palette, &entries) != 0) {
            grey = true;
            for (int i = 0; i < entries; ++i) {
                grey = grey && palette[i].red == palette[i].green &&
                       palette[i].green == palette[i].blue;
            }
        }
        png_set_palette_to_rgb(job->png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(job->png);
    }
    if (transparent) png_set_tRNS_to_alpha(job->png);
    if (bitDepth == 16) png_set_scale_16(job->png);
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);

    const unsigned channels = png_get_channels(job->png, job->info);
    const bool alpha = channels == 2 || channels == 4;
    job->image.format = Describe(colorType, bitDepth, transparent, interlace != PNG_INTERLACE_NONE);
    AllocateRaster(job->image, width, height, grey ? 8 : 24, JPEG_COLOR_RGB, *job->budget);
    job->rows.resize(height);

    // Without alpha, and with one channel per output channel, libpng writes
    // straight into the raster, bottom row first.
    const bool straight = !alpha && (channels == 1) == grey;
    const std::size_t rowBytes = png_get_rowbytes(job->png, job->info);
    if (!straight) job->decoded.resize(rowBytes * height);
    for (png_uint_32 y = 0; y < height; ++y) {
        job->rows[y] = straight ? RowAddress(job->image, y) : job->decoded.data() + y * rowBytes;
    }
    png_read_image(job->png, job->rows.data());
    if (straight) return true;

    const unsigned colours = alpha ? channels - 1 : channels;
    for (png_uint_32 y = 0; y < height; ++y) {
        const std::uint8_t *in = job->rows[y];
        std::uint8_t *out = RowAddress(job->image, y);
        for (png_uint_32 x = 0; x < width; ++x, in += channels) {
            const unsigned a = alpha ? in[colours] : 255;
            if (grey) {
                *out++ = OnWhite(in[0], a);
            } else {
                for (unsigned c = 0; c < 3; ++c)
                    *out++ = OnWhite(in[colours == 3 ? c : 0], a);
            }
        }
    }
    return true;
}

}  // namespace

SourceImage DecodePng(std::span<const std::uint8_t> file, const DecodeContext &context) {
    PngJob job;
    job.file = file;
    job.budget = &context.budget;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
    if (job.png == nullptr) throw InputError("PNG: cannot start libpng");
    job.info = png_create_info_struct(job.png);
    struct Release {
        explicit Release(PngJob *owner) : job(owner) {}
        PngJob *job;
        ~Release() { png_destroy_read_struct(&job->png, &job->info, nullptr); }
        Release(const Release &) = delete;
        Release &operator=(const Release &) = delete;
        Release(Release &&) = delete;
        Release &operator=(Release &&) = delete;
    } release(&job);
    if (job.info == nullptr) throw InputError("PNG: cannot start libpng");
    if (!RunDecode(&job)) {
        std::string text = std::string("PNG: ") + job.message;
        if (job.warning[0] != '\0') text += std::string(" (") + job.warning + ")";
        throw InputError(text);
    }
    return std::move(job.image);
}

}  // namespace rjtool
