/*
 * Compresses a bottom-up raster with libjpeg-turbo into memory through a destination manager of
 * its own. The constructor builds a top-down table of row pointers and sizes the buffer; Encode
 * then sets every parameter afresh and feeds the rows. During a run the library calls back Init at
 * the start and Term at the end, and Term leaves the length that Encode returns. The raster is
 * referenced, not copied, so it must outlive the encoder.
 */
#include "turbo_encoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "rasterjpeg.h"

namespace rjbench {

void TurboEncoder::Init(j_compress_ptr cinfo) {
    // The cast relies on mgr being the first member of Dest, so it has to stay first.
    auto *d = reinterpret_cast<Dest *>(cinfo->dest);
    d->mgr.next_output_byte = d->buffer.data();
    d->mgr.free_in_buffer = d->buffer.size();
}

boolean TurboEncoder::Empty(j_compress_ptr /*cinfo*/) {
    (void)std::fprintf(stderr, "libjpeg-turbo output buffer too small\n");  // aborting anyway
    std::abort();
}

void TurboEncoder::Term(j_compress_ptr cinfo) {
    auto *d = reinterpret_cast<Dest *>(cinfo->dest);
    // With 1000 bytes of buffer and 400 still free, the stream is 600 bytes long.
    d->length = d->buffer.size() - d->mgr.free_in_buffer;
}

TurboEncoder::TurboEncoder(const Raster &raster) : raster_(&raster) {
    cinfo_.err = jpeg_std_error(&jerr_);
    jpeg_create_compress(&cinfo_);
    // Bottom-up storage: image row y is stored row height - 1 - y.
    rows_.resize(raster.height);
    for (std::uint32_t y = 0; y < raster.height; ++y) {
        rows_[y] = const_cast<JSAMPROW>(
            &raster.pixels[std::size_t{raster.height - 1 - y} * raster.stride]);
    }
    // The raster's own size plus 1 MiB; the buffer never grows, and a stream that fills it ends in
    // Empty's abort.
    dest_.buffer.resize(std::size_t{raster.stride} * raster.height + (1U << 20));
    dest_.mgr.init_destination = Init;
    dest_.mgr.empty_output_buffer = Empty;
    dest_.mgr.term_destination = Term;
}

TurboEncoder::~TurboEncoder() {
    jpeg_destroy_compress(&cinfo_);
}

std::size_t TurboEncoder::Encode(int sampling, int quality) {
    cinfo_.dest = &dest_.mgr;
    cinfo_.image_width = raster_->width;
    cinfo_.image_height = raster_->height;
    const bool grey = sampling < 0;
    // Grey reads one byte per pixel from each row, so it needs an 8-bit raster.
    cinfo_.input_components = grey ? 1 : 3;
    cinfo_.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // Derives its settings from in_color_space and resets the sampling factors, so it comes after
    // the former and before the latter.
    jpeg_set_defaults(&cinfo_);
    cinfo_.dct_method = JDCT_ISLOW;
    cinfo_.optimize_coding = FALSE;
    jpeg_set_quality(&cinfo_, quality, TRUE);
    if (!grey) {
        // H1V1 gives luma 1x1, H2V2 gives 2x2, and any other non-negative value gives 2x1.
        const int h = sampling == JPEG_SUBSAMPLE_H1V1 ? 1 : 2;
        const int v = sampling == JPEG_SUBSAMPLE_H2V2 ? 2 : 1;
        cinfo_.comp_info[0].h_samp_factor = h;
        cinfo_.comp_info[0].v_samp_factor = v;
        for (int c = 1; c < 3; ++c) {
            cinfo_.comp_info[c].h_samp_factor = 1;
            cinfo_.comp_info[c].v_samp_factor = 1;
        }
    }
    jpeg_start_compress(&cinfo_, TRUE);
    while (cinfo_.next_scanline < cinfo_.image_height) {
        jpeg_write_scanlines(&cinfo_, &rows_[cinfo_.next_scanline],
                             cinfo_.image_height - cinfo_.next_scanline);
    }
    jpeg_finish_compress(&cinfo_);
    return dest_.length;
}

}  // namespace rjbench
