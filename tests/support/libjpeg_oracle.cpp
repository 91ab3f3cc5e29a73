/*
 * Runs libjpeg as the reference decoder and encoder for the tests, and finds the entropy-coded
 * bytes of a JPEG stream. Each public decode or encode function keeps its C++ objects in its own
 * frame, describes the work in a DecodeJob or EncodeJob and passes that to RunDecompress or
 * RunCompress. Those two own the libjpeg object and the setjmp point, so a fatal libjpeg error
 * comes back as false with a message in the job. Finish then turns an encode job into a
 * ReferenceJpeg and releases libjpeg's buffer. LocateEntropyData uses no libjpeg at all and walks
 * the marker segments itself.
 */
#include "libjpeg_oracle.h"

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rjtest {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return; the documented way to survive it is a longjmp back to the caller.
// The functions that call setjmp keep only trivially destructible locals
// (their C++ objects live in the callers' frames), so the jump skips no
// destructor.
struct ErrorManager {
    // Must stay the first member: libjpeg knows only the jpeg_error_mgr, and the handlers cast
    // that pointer back to the whole ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char firstWarning[JMSG_LENGTH_MAX];
};

// Formats the text before jumping, while the error's code and parameters are still at hand in
// cinfo->err. Control then resumes in the setjmp branch of RunDecompress or RunCompress.
void OnError(j_common_ptr cinfo) {
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // NOLINTNEXTLINE(cert-err52-cpp): libjpeg's error contract, see above.
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt data, premature end of data, extraneous bytes) are
// counted by libjpeg and otherwise ignored; remember the first so that a
// decode with warnings can fail with a reason.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    // The count is tested before it is raised, so later warnings leave the first text alone. This
    // handler replaces libjpeg's own, which would have done the counting, so the increment has to
    // happen here.
    if (cinfo->err->num_warnings == 0) (*cinfo->err->format_message)(cinfo, err->firstWarning);
    cinfo->err->num_warnings++;
}

// jpeg_std_error fills in every handler, so the two replacements must follow it. This has to run
// before the libjpeg object is created, because creation can already report an error.
void InstallErrorManager(ErrorManager &err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.message[0] = '\0';
    err.firstWarning[0] = '\0';
}

// ---------------------------------------------------------------- decoding

struct DecodeJob {
    const std::uint8_t *data = nullptr;
    unsigned long size = 0;
    DecodeAs space = DecodeAs::Rgb;
    DecodedImage *out = nullptr;
    // Twice libjpeg's maximum message length, so a prefix such as "warning: " still fits in front
    // of a full message.
    char message[2 * JMSG_LENGTH_MAX] = {};
};

// Returns true only for a decode without warnings. After a mere warning the pixels are complete in
// job.out, but the result is false and the message holds the first warning.
bool RunDecompress(DecodeJob &job) {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    InstallErrorManager(err);
    cinfo.err = &err.pub;
    // NOLINTNEXTLINE(cert-err52-cpp): libjpeg's error contract, see above.
    if (setjmp(err.jump) != 0) {
        (void)std::snprintf(job.message, sizeof job.message, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job.data, job.size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        (void)std::snprintf(job.message, sizeof job.message, "no image in the stream");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    DecodedImage &out = *job.out;
    out.components = cinfo.num_components;
    // A stream may declare more than three components; only the first three sampling factors are
    // recorded.
    for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
        out.hSamp[c] = cinfo.comp_info[c].h_samp_factor;
        out.vSamp[c] = cinfo.comp_info[c].v_samp_factor;
    }
    out.progressive = cinfo.progressive_mode != FALSE;
    out.arithmetic = cinfo.arith_code != FALSE;
    // The output format must be chosen between jpeg_read_header, which sets defaults, and
    // jpeg_start_decompress, which acts on them. A one-component stream yields one sample per
    // pixel whatever job.space asks for.
    if (cinfo.num_components == 1) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else {
        cinfo.out_color_space = job.space == DecodeAs::YCbCr ? JCS_YCbCr : JCS_RGB;
    }
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    // The output dimensions are final only after jpeg_start_decompress. A 10 pixel wide RGB image
    // has 30 bytes per row, so its scanline 2 starts at byte 60 of pixels.
    const std::size_t rowBytes = static_cast<std::size_t>(cinfo.output_width) *
                                 static_cast<std::size_t>(cinfo.output_components);
    out.pixels.resize(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + rowBytes * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // Read after jpeg_finish_decompress, which reads on to the end of the image and can still
    // raise warnings.
    const bool clean = err.pub.num_warnings == 0;
    if (!clean)
        (void)std::snprintf(job.message, sizeof job.message, "warning: %s", err.firstWarning);
    jpeg_destroy_decompress(&cinfo);
    return clean;
}

// ---------------------------------------------------------------- encoding

struct EncodeJob {
    // Frame.
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    int components = 0;
    J_COLOR_SPACE inSpace = JCS_UNKNOWN;
    int quality = 0;
    int hSamp[3] = {1, 1, 1};
    int vSamp[3] = {1, 1, 1};
    // Scanline input: height rows of width * components samples.
    JSAMPROW *rows = nullptr;
    // Raw input: per component, planeHeight[c] rows of planeWidth[c] samples.
    bool raw = false;
    JSAMPROW *planeRows[3] = {nullptr, nullptr, nullptr};
    JDIMENSION planeWidth[3] = {0, 0, 0};
    JDIMENSION planeHeight[3] = {0, 0, 0};
    // Result: a malloc'ed buffer that the caller frees.
    unsigned char *out = nullptr;
    // jpeg_mem_dest keeps the addresses of out and outSize, and their final values arrive with
    // jpeg_finish_compress, so both must stay in place for the whole run.
    unsigned long outSize = 0;
    char message[2 * JMSG_LENGTH_MAX] = {};
};

// Raw data is taken block for block, so it must cover every block of every
// component, and no MCU may be partial: libjpeg fills a partial MCU with
// dummy blocks (flat, DC of the previous block) where the library codes
// repeated samples.
bool RawInputFits(const jpeg_compress_struct &cinfo, EncodeJob &job) {
    // Block counts are rounded up from the image size. With 2x1 luma sampling, a 17 pixel wide
    // image has 3 luma blocks per row: it needs 24 samples, and because 3 is not a multiple of 2
    // it is refused as a partial MCU. At 32 pixels there are 4 blocks and the row passes.
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info &comp = cinfo.comp_info[c];
        if (comp.width_in_blocks * DCTSIZE > job.planeWidth[c] ||
            comp.height_in_blocks * DCTSIZE > job.planeHeight[c]) {
            (void)std::snprintf(job.message, sizeof job.message,
                                "component %d needs %u x %u samples, plane has %u x %u", c,
                                comp.width_in_blocks * DCTSIZE, comp.height_in_blocks * DCTSIZE,
                                job.planeWidth[c], job.planeHeight[c]);
            return false;
        }
        if (comp.width_in_blocks % static_cast<JDIMENSION>(comp.h_samp_factor) != 0 ||
            comp.height_in_blocks % static_cast<JDIMENSION>(comp.v_samp_factor) != 0) {
            (void)std::snprintf(
                job.message, sizeof job.message,
                "component %d ends in a partial MCU (%u x %u blocks): libjpeg would "
                "insert dummy blocks",
                c, comp.width_in_blocks, comp.height_in_blocks);
            return false;
        }
    }
    return true;
}

bool RunCompress(EncodeJob &job) {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    InstallErrorManager(err);
    cinfo.err = &err.pub;
    // NOLINTNEXTLINE(cert-err52-cpp): libjpeg's error contract, see above.
    if (setjmp(err.jump) != 0) {
        (void)std::snprintf(job.message, sizeof job.message, "%s", err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job.out, &job.outSize);
    cinfo.image_width = job.width;
    cinfo.image_height = job.height;
    cinfo.input_components = job.components;
    cinfo.in_color_space = job.inSpace;
    // Needs in_color_space to be set already, and overwrites the coding parameters, so every
    // setting of the job's own comes after it.
    jpeg_set_defaults(&cinfo);
    // This call also assigns its own sampling factors, 2x2 for luma in YCbCr, so the loop that
    // applies the job's factors has to follow. The input space equals the coded space in each job
    // built here, so no colour conversion alters the samples.
    jpeg_set_colorspace(&cinfo, job.components == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
    for (int c = 0; c < job.components; ++c) {
        cinfo.comp_info[c].h_samp_factor = job.hSamp[c];
        cinfo.comp_info[c].v_samp_factor = job.vSamp[c];
    }
    // TRUE limits the quantizer entries to 255, which keeps the tables valid for baseline at low
    // qualities.
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    // Keeps the default Huffman tables instead of ones fitted to the image. The zeros below rule
    // out restart markers and input smoothing.
    cinfo.optimize_coding = FALSE;
    cinfo.restart_interval = 0;
    cinfo.restart_in_rows = 0;
    cinfo.smoothing_factor = 0;
    cinfo.raw_data_in = job.raw ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    if (job.raw) {
        // The block counts it checks are computed by jpeg_start_compress, so the test cannot move
        // ahead of that call.
        if (!RawInputFits(cinfo, job)) {
            jpeg_destroy_compress(&cinfo);
            return false;
        }
        // Each raw call takes exactly one row of MCUs. With 2x2 luma sampling that is 16 lines: at
        // next_scanline 32, mcuRow is 2, so luma starts at row 2 * 2 * 8 = 32 and chroma at row 2
        // * 1 * 8 = 16. The last call may read rows below the image height, which RawInputFits has
        // checked against the planes.
        const JDIMENSION linesPerCall = static_cast<JDIMENSION>(cinfo.max_v_samp_factor) * DCTSIZE;
        while (cinfo.next_scanline < cinfo.image_height) {
            const JDIMENSION mcuRow = cinfo.next_scanline / linesPerCall;
            JSAMPARRAY image[3] = {nullptr, nullptr, nullptr};
            for (int c = 0; c < job.components; ++c) {
                image[c] =
                    job.planeRows[c] +
                    mcuRow * static_cast<JDIMENSION>(cinfo.comp_info[c].v_samp_factor) * DCTSIZE;
            }
            jpeg_write_raw_data(&cinfo, image, linesPerCall);
        }
    } else {
        while (cinfo.next_scanline < cinfo.image_height) {
            // libjpeg may take fewer rows than offered, so each pass offers whatever remains from
            // next_scanline on.
            jpeg_write_scanlines(&cinfo, job.rows + cinfo.next_scanline,
                                 cinfo.image_height - cinfo.next_scanline);
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// The bytes are copied out before the buffer is freed, and out is cleared so that the job keeps no
// stale pointer.
ReferenceJpeg Finish(EncodeJob &job, bool ran) {
    ReferenceJpeg result;
    result.ok = ran;
    if (ran) {
        result.bytes.assign(job.out, job.out + job.outSize);
    } else {
        result.error = job.message;
    }
    std::free(job.out);  // NOLINT(cppcoreguidelines-no-malloc): libjpeg mallocs it
    job.out = nullptr;
    return result;
}

// The pointers refer into the plane, which must outlive them. All plane rows are listed, not just
// those of the image, because raw input extends to the block boundary.
std::vector<JSAMPROW> PlaneRows(const Plane &plane) {
    std::vector<JSAMPROW> rows(plane.height);
    for (std::uint32_t y = 0; y < plane.height; ++y) {
        // libjpeg's row type is not const, but compression only reads it.
        rows[y] = const_cast<JSAMPROW>(plane.Row(y));
    }
    return rows;
}

}  // namespace

// Samples are interleaved: with 3 components, channel 1 is bytes 1, 4, 7 and so on. A channel that
// does not exist gives an empty vector.
std::vector<std::uint8_t> DecodedImage::Channel(int c) const {
    std::vector<std::uint8_t> out;
    if (components <= 0 || c < 0 || c >= components) return out;
    const auto stride = static_cast<std::size_t>(components);
    out.reserve(pixels.size() / stride);
    for (std::size_t i = static_cast<std::size_t>(c); i < pixels.size(); i += stride) {
        out.push_back(pixels[i]);
    }
    return out;
}

DecodedImage DecodeJpeg(std::span<const std::uint8_t> jpeg, DecodeAs space) {
    DecodedImage image;
    DecodeJob job;
    job.data = jpeg.data();
    job.size = static_cast<unsigned long>(jpeg.size());
    job.space = space;
    job.out = &image;
    image.ok = RunDecompress(job);
    if (!image.ok) image.error = job.message;
    return image;
}

ReferenceJpeg EncodeGreyReference(const Plane &grey, std::uint32_t width, std::uint32_t height,
                                  int quality) {
    // libjpeg sees only row pointers and cannot tell how long a row is, so the bounds must be
    // checked here.
    if (width > grey.width || height > grey.height) return {false, "plane smaller than image", {}};
    std::vector<JSAMPROW> rows = PlaneRows(grey);
    EncodeJob job;
    job.width = width;
    job.height = height;
    job.components = 1;
    job.inSpace = JCS_GRAYSCALE;
    job.quality = quality;
    job.rows = rows.data();
    const bool ran = RunCompress(job);
    return Finish(job, ran);
}

ReferenceJpeg EncodeYcc444Reference(const CodedPlanes &planes, std::uint32_t width,
                                    std::uint32_t height, int quality) {
    const Plane *p[3] = {&planes.y, &planes.cb, &planes.cr};
    for (const Plane *plane : p) {
        if (width > plane->width || height > plane->height) {
            return {false, "plane smaller than image", {}};
        }
    }
    std::vector<std::uint8_t> interleaved(static_cast<std::size_t>(width) * height * 3);
    std::vector<JSAMPROW> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t *row = interleaved.data() + static_cast<std::size_t>(y) * width * 3;
        rows[y] = row;
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c)
                row[x * 3 + static_cast<std::uint32_t>(c)] = p[c]->At(x, y);
        }
    }
    EncodeJob job;
    job.width = width;
    job.height = height;
    job.components = 3;
    job.inSpace = JCS_YCbCr;
    job.quality = quality;
    job.rows = rows.data();
    const bool ran = RunCompress(job);
    return Finish(job, ran);
}

ReferenceJpeg EncodeRawReference(const CodedPlanes &planes, std::uint32_t width,
                                 std::uint32_t height, int yHSamp, int yVSamp, int quality) {
    // These pointer lists have to live until RunCompress returns, as the job only borrows them.
    // Plane sizes are left to RawInputFits, and the chroma factors stay at the job's default of
    // 1x1.
    std::vector<JSAMPROW> rows[3] = {PlaneRows(planes.y), PlaneRows(planes.cb),
                                     PlaneRows(planes.cr)};
    const Plane *p[3] = {&planes.y, &planes.cb, &planes.cr};
    EncodeJob job;
    job.width = width;
    job.height = height;
    job.components = 3;
    job.inSpace = JCS_YCbCr;
    job.quality = quality;
    job.hSamp[0] = yHSamp;
    job.vSamp[0] = yVSamp;
    job.raw = true;
    for (int c = 0; c < 3; ++c) {
        job.planeRows[c] = rows[c].data();
        job.planeWidth[c] = p[c]->width;
        job.planeHeight[c] = p[c]->height;
    }
    const bool ran = RunCompress(job);
    return Finish(job, ran);
}

// Finds the data of the first scan; end is the position of the 0xFF that starts the next marker.
// In FF D8 FF DA 00 02 12 FF 00 34 FF D9 the scan header has length 2, so begin is 2 + 2 + 2 = 6.
// The pair FF 00 is stepped over and FF D9 sets end to 10, leaving 12 FF 00 34 with its stuffed
// byte.
std::optional<EntropySpan> LocateEntropyData(std::span<const std::uint8_t> jpeg) {
    const std::size_t n = jpeg.size();
    if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    while (pos + 4 <= n) {
        if (jpeg[pos] != 0xFF) return std::nullopt;
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xD9) return std::nullopt;  // EOI before any scan
        // Apart from 0xFF, which is a fill byte, these markers carry no length field, so the next
        // two bytes could not be used to skip ahead.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8) || marker == 0xFF) {
            return std::nullopt;  // nothing of the kind belongs in a header
        }
        const std::size_t length = (static_cast<std::size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        // The length counts its own two bytes but not the marker, hence the minimum of 2. A
        // segment at 20 with length 67 puts the next marker at 89.
        if (length < 2 || pos + 2 + length > n) return std::nullopt;
        if (marker != 0xDA) {
            pos += 2 + length;
            continue;
        }
        EntropySpan span;
        span.begin = pos + 2 + length;
        for (std::size_t i = span.begin; i + 1 < n; ++i) {
            if (jpeg[i] != 0xFF) continue;
            const std::uint8_t next = jpeg[i + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                ++i;  // a stuffed byte or a restart marker: still scan data
                continue;
            }
            span.end = i;
            return span;
        }
        // Scan data that runs to the end without a closing marker yields no span, not a shortened
        // one.
        return std::nullopt;
    }
    return std::nullopt;
}

// An empty result can mean either that no span was found or that the scan holds no data;
// LocateEntropyData tells the two apart.
std::vector<std::uint8_t> EntropyCodedData(std::span<const std::uint8_t> jpeg) {
    const std::optional<EntropySpan> span = LocateEntropyData(jpeg);
    if (!span) return {};
    return {jpeg.begin() + static_cast<std::ptrdiff_t>(span->begin),
            jpeg.begin() + static_cast<std::ptrdiff_t>(span->end)};
}

}  // namespace rjtest
