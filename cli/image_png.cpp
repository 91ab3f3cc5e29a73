// PNG through libpng: grey, RGB and palette images of any bit depth, 16-bit
// samples scaled to 8 bits, and transparency composited onto white, as the
// picture would look printed on paper.
//
// A PNG is a small file that may claim a huge picture, so nothing is
// allocated before two checks: the claimed rows must fit in the deflate
// data the file really has, and everything the decode will hold (libpng's
// own buffers, a row) must fit in the memory budget. Every byte libpng and
// zlib allocate goes through the budget as well. Rows are decoded one at a
// time straight into the sink's rows; only an interlaced image needs the
// whole picture before its first row is complete, and that buffer is
// budgeted as well.

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "image.h"
#include "jpeg_metadata.h"
#include "rasterjpeg.h"

namespace rjtool {
namespace {

// Deflate turns one byte into at most about 1032: a 258-byte match costs at
// least two bits. The slack covers zlib's header and tiny images.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::uint64_t kInflateSlack = 4096;

// Everything one decode touches. libpng reports errors by longjmp back
// into RunDecode, so the state that changes lives here rather than in that
// function's locals.
struct PngJob {
    ByteStream *in = nullptr;
    const InputSource *source = nullptr;
    RowSink *sink = nullptr;
    MemoryBudget *budget = nullptr;
    bool grey = false;  // --grey
    png_structp png = nullptr;
    png_infop info = nullptr;
    SourceImage image;
    std::vector<std::uint8_t> scratch;  // one decoded row, or an interlaced picture
    std::uint64_t scratchReserved = 0;
    std::uint64_t refusedBytes = 0;  // an allocation of libpng's the budget refused
    std::string purpose;             // what a refused allocation was for
    char message[200] = {};
    char warning[200] = {};  // the last one: libpng often explains an error in a warning
    char readError[200] = {};
    // Raster rows for an interlaced picture, decoded whole before any row
    // goes to the sink.
    SourceImage whole;
};

void ReadData(png_structp png, png_bytep out, std::size_t count) {
    auto *job = static_cast<PngJob *>(png_get_io_ptr(png));
    // A read error is an exception, which must not pass through libpng's
    // frames: it becomes libpng's error, with the reason kept.
    try {
        if (job->in->Read(out, count) == count) return;
    } catch (const InputError &error) {
        (void)std::snprintf(job->readError, sizeof job->readError, "%s", error.what());
        png_error(png, job->readError);
    }
    png_error(png, "truncated: the file ends early");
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

// libpng's and zlib's allocations, counted in the budget. Each block
// carries its size in front so that the free gives back what was taken.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp Allocate(png_structp png, png_alloc_size_t size) {
    auto *job = static_cast<PngJob *>(png_get_mem_ptr(png));
    const std::uint64_t total = std::uint64_t{size} + kBlockHeader;
    if (!job->budget->TryReserve(total)) {
        job->refusedBytes = total;
        return nullptr;
    }
    auto *block = static_cast<std::uint8_t *>(std::malloc(static_cast<std::size_t>(total)));
    if (block == nullptr) {
        job->budget->Release(total);
        return nullptr;
    }
    std::memcpy(block, &total, sizeof total);
    return block + kBlockHeader;
}

void Free(png_structp png, png_voidp pointer) {
    if (pointer == nullptr) return;
    auto *job = static_cast<PngJob *>(png_get_mem_ptr(png));
    std::uint8_t *block = static_cast<std::uint8_t *>(pointer) - kBlockHeader;
    std::uint64_t total = 0;
    std::memcpy(&total, block, sizeof total);
    job->budget->Release(total);
    std::free(block);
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

// The bytes of the IDAT chunks that the file really holds, chunk lengths
// checked against its end. A chunk cut short counts only what is there.
std::uint64_t IdatBytes(const InputSource &source) {
    ByteStream in(source, 8);
    std::uint64_t total = 0;
    std::uint64_t at = 8;
    const std::uint64_t size = source.size();
    while (at + 8 <= size) {
        std::uint8_t header[8];
        in.Seek(at);
        if (in.Read(header, sizeof header) != sizeof header) break;
        const std::uint64_t length = std::uint64_t{header[0]} << 24 |
                                     std::uint64_t{header[1]} << 16 |
                                     std::uint64_t{header[2]} << 8 | header[3];
        const bool idat = std::memcmp(header + 4, "IDAT", 4) == 0;
        const std::uint64_t dataStart = at + 8;
        const std::uint64_t present = std::min<std::uint64_t>(length, size - dataStart);
        if (idat) total += present;
        if (std::memcmp(header + 4, "IEND", 4) == 0) break;
        at = dataStart + length + 4;
    }
    return total;
}

// The bytes that inflating the image data yields: every row of every pass
// with its filter byte, in the file's own packing.
std::uint64_t InflatedBytes(std::uint32_t width, std::uint32_t height, unsigned bitsPerPixel,
                            bool interlaced) {
    auto rows = [&](std::uint32_t w, std::uint32_t h) -> std::uint64_t {
        if (w == 0 || h == 0) return 0;
        return std::uint64_t{h} * (1 + (std::uint64_t{w} * bitsPerPixel + 7) / 8);
    };
    if (!interlaced) return rows(width, height);
    std::uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass)
        total += rows(PNG_PASS_COLS(width, pass), PNG_PASS_ROWS(height, pass));
    return total;
}

// The picture's density and colour profile, when it carries them.
void ReadMetadata(PngJob *job) {
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = 0;
    if (png_get_pHYs(job->png, job->info, &x, &y, &unit) != 0) {
        if (unit == PNG_RESOLUTION_METER) {
            job->image.density = DensityFromPixelsPerMetre(x, y);
        } else if (x != 0 && y != 0) {
            // Only the pixels' aspect ratio, scaled into 16 bits.
            std::uint64_t ax = x;
            std::uint64_t ay = y;
            while (ax > 65535 || ay > 65535) {
                ax = (ax + 1) / 2;
                ay = (ay + 1) / 2;
            }
            job->image.density =
                Density{static_cast<std::uint16_t>(ax), static_cast<std::uint16_t>(ay), 0};
        }
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(job->png, job->info, &name, &compression, &profile, &length) != 0 &&
        profile != nullptr && length > 0) {
        // libpng's copy is counted by its allocator; this one here.
        job->budget->Reserve(length, "the ICC profile");
        job->image.iccProfile.assign(profile, profile + length);
    }
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(job->png, job->info, &exifLength, &exif) != 0 && exif != nullptr &&
        exifLength > 0) {
        // Damaged EXIF is left out rather than passed on to viewers.
        std::string problem = ExifStructureProblem({exif, exifLength});
        if (problem.empty()) {
            job->budget->Reserve(exifLength, "the EXIF data");
            job->image.exif.assign(exif, exif + exifLength);
        } else {
            job->image.exifProblem = "the eXIf chunk is damaged: " + std::move(problem);
        }
    }
}

// Raster row y from a decoded row: alpha composited onto white, a grey
// palette or --grey reduced to one channel.
void StoreRow(const std::uint8_t *in, std::uint8_t *out, std::uint32_t width, unsigned channels,
              bool greyOut) {
    const bool alpha = channels == 2 || channels == 4;
    const unsigned colours = alpha ? channels - 1 : channels;
    for (std::uint32_t x = 0; x < width; ++x, in += channels) {
        const unsigned a = alpha ? in[colours] : 255;
        const std::uint8_t r = OnWhite(in[0], a);
        if (colours == 1) {
            *out++ = r;
            if (!greyOut) {
                *out++ = r;
                *out++ = r;
            }
            continue;
        }
        const std::uint8_t g = OnWhite(in[1], a);
        const std::uint8_t b = OnWhite(in[2], a);
        if (greyOut) {
            // A palette of greys has r == g == b: its luma is that grey.
            *out++ = Luma(r, g, b);
        } else {
            *out++ = r;
            *out++ = g;
            *out++ = b;
        }
    }
}

bool Fail(PngJob *job, const std::string &text) {
    (void)std::snprintf(job->message, sizeof job->message, "%s", text.c_str());
    return false;
}

// The decode itself, below RunDecode's setjmp. No local that lives across
// a libpng call has a destructor: a longjmp may leave this frame from any of
// them. Kept out of line so that the frame that calls setjmp holds nothing.
[[gnu::noinline]] bool DecodeBelowJump(PngJob *job) {
    png_set_read_fn(job->png, job, ReadData);
    // Text is not carried into the JPEG, nor are unknown chunks: they are
    // skipped unread, so a compressed text chunk is never inflated (one of
    // a few kilobytes can hold gigabytes). The chunks that are read (the
    // colour profile, the palette) may take no more than the budget has
    // left, nor more than a profile the JPEG could carry.
    static constexpr png_byte kTextChunks[] = {'t', 'E',  'X', 't', '\0', 'z', 'T', 'X',
                                               't', '\0', 'i', 'T', 'X',  't', '\0'};
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
    const std::uint64_t left =
        job->budget->limit() - std::min(job->budget->limit(), job->budget->used());
    png_set_chunk_malloc_max(
        job->png, static_cast<png_alloc_size_t>(std::min<std::uint64_t>(left, 32u << 20)));
    job->purpose = "the PNG decoder's header buffers";
    png_read_info(job->png, job->info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(job->png, job->info, &width, &height, &bitDepth, &colorType, &interlace, nullptr,
                 nullptr);
    // Plain characters, not a std::string: libpng may longjmp out of this
    // frame from any later call, which must skip no destructor.
    char size[32];
    (void)std::snprintf(size, sizeof size, "%u x %u", static_cast<unsigned>(width),
                        static_cast<unsigned>(height));
    if (width > kMaxDimension || height > kMaxDimension) {
        return Fail(job, std::string("image size ") + size +
                             " is too large: the encoder takes 1 to 65535 pixels a side");
    }
    const bool interlaced = interlace != PNG_INTERLACE_NONE;
    const unsigned fileBits =
        png_get_channels(job->png, job->info) * static_cast<unsigned>(bitDepth);
    const std::uint64_t inflated = InflatedBytes(width, height, fileBits, interlaced);
    const std::uint64_t idat = IdatBytes(*job->source);
    if (inflated > idat * kMaxInflateRatio + kInflateSlack) {
        return Fail(job, std::string("truncated or corrupt: ") + size +
                             " pixels cannot be stored in " + std::to_string(idat) +
                             " bytes of image data (they inflate to " + std::to_string(inflated) +
                             " bytes)");
    }
    ReadMetadata(job);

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
    const int passes = interlaced ? png_set_interlace_handling(job->png) : 1;
    png_read_update_info(job->png, job->info);

    const unsigned channels = png_get_channels(job->png, job->info);
    const bool alpha = channels == 2 || channels == 4;
    const bool greyOut = grey || job->grey;
    job->image.format = Describe(colorType, bitDepth, transparent, interlaced);
    if (job->grey && !grey) job->image.format += " as grey";
    job->image.width = width;
    job->image.height = height;
    job->image.bitsPerPixel = greyOut ? 8 : 24;
    job->image.colorOrder = JPEG_COLOR_RGB;

    // Without alpha, and with one channel per output channel, libpng writes
    // straight into the sink's rows (interlaced: into a whole raster, which
    // later passes fill in); otherwise each decoded row is converted into
    // the sink's row, from one row of scratch or, interlaced, from the whole
    // decoded picture.
    const bool straight = !alpha && (channels == 1) == greyOut;
    const std::uint64_t rowBytes = png_get_rowbytes(job->png, job->info);
    if (!straight) {
        const std::uint64_t rows = interlaced ? height : 1;
        const std::uint64_t scratch = rowBytes * rows;
        job->budget->Reserve(scratch, std::string(interlaced ? "the " : "a decoded row of the ") +
                                          size +
                                          (interlaced ? " interlaced picture with transparency, "
                                                        "decoded whole and then composited,"
                                                      : " picture"));
        job->scratchReserved = scratch;
        job->scratch.resize(static_cast<std::size_t>(job->scratchReserved));
    } else if (interlaced) {
        AllocateRaster(job->whole, width, height, greyOut ? 8 : 24, JPEG_COLOR_RGB, *job->budget);
    }
    job->sink->Begin(std::move(job->image));

    job->purpose = std::string("the PNG decoder's buffers for the ") + size + " picture";
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            std::uint8_t *row = nullptr;
            if (straight) {
                row = interlaced ? RowAddress(job->whole, y) : job->sink->NextRow();
            } else {
                row = interlaced ? job->scratch.data() + y * rowBytes : job->scratch.data();
            }
            png_read_row(job->png, row, nullptr);
            if (!straight && !interlaced) {
                StoreRow(row, job->sink->NextRow(), width, channels, greyOut);
            }
        }
    }
    if (interlaced) {
        if (straight) {
            job->sink->PutRows(RowAddress(job->whole, 0),
                               -static_cast<std::ptrdiff_t>(RowStride(width, greyOut ? 8 : 24)),
                               height);
        } else {
            for (png_uint_32 y = 0; y < height; ++y) {
                StoreRow(job->scratch.data() + y * rowBytes, job->sink->NextRow(), width, channels,
                         greyOut);
            }
        }
    }
    job->sink->Finish();
    return true;
}

// Returns false when libpng reported an error (the message is in the job).
bool RunDecode(PngJob *job) {
    // NOLINTNEXTLINE(cert-err52-cpp): libpng reports errors only by longjmp.
    if (setjmp(png_jmpbuf(job->png)) != 0) return false;
    return DecodeBelowJump(job);
}

}  // namespace

void StreamPng(InputSource &source, const DecodeContext &context, RowSink &sink) {
    ByteStream in(source, 0);
    PngJob job;
    job.in = &in;
    job.source = &source;
    job.sink = &sink;
    job.budget = &context.budget;
    job.grey = context.grey;
    job.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning, &job,
                                       Allocate, Free);
    if (job.png == nullptr) throw InputError("PNG: cannot start libpng");
    job.info = png_create_info_struct(job.png);
    struct Release {
        explicit Release(PngJob *owner) : job(owner) {}
        PngJob *job;
        ~Release() {
            png_destroy_read_struct(&job->png, &job->info, nullptr);
            job->scratch = {};
            job->budget->Release(job->scratchReserved);
        }
        Release(const Release &) = delete;
        Release &operator=(const Release &) = delete;
        Release(Release &&) = delete;
        Release &operator=(Release &&) = delete;
    } release(&job);
    if (job.info == nullptr) throw InputError("PNG: cannot start libpng");
    if (!RunDecode(&job)) {
        if (job.refusedBytes != 0) context.budget.Refuse(job.refusedBytes, job.purpose);
        std::string text = std::string("PNG: ") + job.message;
        if (job.warning[0] != '\0') text += std::string(" (") + job.warning + ")";
        throw InputError(text);
    }
}

}  // namespace rjtool
