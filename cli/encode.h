// The encode step: a decoder's rows, a band at a time, through the
// library's band encoder, and each band's bytes out to the output as they
// come. The picture is never held whole: the memory budget holds one band
// of rows and one band of JPEG bytes (and, for an output that must stay
// untouched until the JPEG is complete, the JPEG itself).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image.h"
#include "memory_budget.h"
#include "output.h"
#include "rasterjpeg.h"

namespace rjtool {

// The library refused the picture or the parameters; status is its word.
class EncoderError : public std::runtime_error {
  public:
    EncoderError(const std::string &message, std::uint16_t status)
        : std::runtime_error(message), status_(status) {}
    [[nodiscard]] std::uint16_t status() const { return status_; }

  private:
    std::uint16_t status_;
};

struct EncodeSettings {
    std::uint8_t quality = 75;
    std::uint8_t subsampling = JPEG_SUBSAMPLE_H2V2;
    // --density: replaces the input's own.
    std::optional<Density> density;
    // --strip: no colour profile.
    bool strip = false;
    // --measure: count the bytes, write nothing.
    bool measure = false;
    // When set, the JPEG (metadata included) goes into this buffer, inside
    // the budget, instead of the output: for a caller that rewrites it
    // (--optimize, --progressive, --restart) before writing.
    std::vector<std::uint8_t> *capture = nullptr;
};

// The library's parameter block for a picture and the command's settings:
// size, pixel format and the encoding choices; no buffers.
JpegEncodeParam ParamFor(const SourceImage &info, const EncodeSettings &settings);

// Whether a colour profile fits a JPEG of that many components: its header
// names the colour space it maps ('GRAY', 'RGB ', ...). A profile for
// another space would have a decoder apply, say, RGB curves to grey data.
bool ProfileFitsComponents(std::span<const std::uint8_t> profile, unsigned components);

class JpegStreamSink final : public RowSink {
  public:
    // open is called once, from Begin, with the picture's description, and
    // returns where the bytes go (null only when measuring).
    using Opener = std::function<OutputFile *(const SourceImage &info)>;

    JpegStreamSink(const EncodeSettings &settings, MemoryBudget &budget, Opener open);

    void Begin(SourceImage &&info) override;
    // Instead of Begin, the rows and Finish: a JPEG the library makes
    // elsewhere (segments coded on several threads), given in pieces as
    // they come, SOI first and EOI last, and written with the same metadata
    // to the same output as the bands' bytes would be.
    void BeginEncoded(SourceImage &&info);
    void WriteEncoded(std::span<const std::uint8_t> bytes);
    void FinishEncoded(double encodeMs);
    std::uint8_t *NextRow() override;
    std::uint8_t *NextRows(std::uint32_t *count) override;
    void PutRows(const std::uint8_t *top, std::ptrdiff_t stride, std::uint32_t count) override;
    void Finish() override;

    // The picture as the decoder described it (no pixels).
    [[nodiscard]] const SourceImage &info() const { return info_; }
    // Bytes of the JPEG: written, or counted when measuring. Exactly the
    // file's size, metadata segments included.
    [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
    [[nodiscard]] double encodeMs() const { return encodeMs_; }
    [[nodiscard]] std::uint32_t bandRows() const { return bandRows_; }
    [[nodiscard]] bool finished() const { return finished_; }
    // What -v tells (a profile dropped because it does not fit), and what is
    // said in any case (a profile too large for JPEG, dropped).
    [[nodiscard]] const std::vector<std::string> &notes() const { return notes_; }
    [[nodiscard]] const std::vector<std::string> &warnings() const { return warnings_; }

  private:
    void TakeInfo(SourceImage &&info);
    void Encode(const std::uint8_t *top, std::ptrdiff_t stride, std::uint32_t count);
    void FlushBand();
    std::uint8_t *BandRow(std::uint32_t row);
    void Emit(const std::uint8_t *data, std::size_t size);

    EncodeSettings settings_;
    MemoryBudget &budget_;
    Opener open_;
    OutputFile *output_ = nullptr;
    SourceImage info_;
    JpegBandEncoder encoder_{};
    std::optional<Density> density_;
    std::vector<std::uint8_t> icc_;
    std::vector<std::uint8_t> exif_;
    // The stream's first bytes, held until SOI and APP0 are complete: the
    // density goes into APP0 and the profile's segments follow it.
    std::vector<std::uint8_t> prefix_;
    bool prefixDone_ = false;
    std::uint64_t stride_ = 0;
    std::uint32_t mcuRows_ = 8;
    std::uint32_t bandRows_ = 0;
    std::vector<std::uint8_t> band_;  // rows the decoder fills (NextRow) or copied in
    std::uint32_t pending_ = 0;       // rows in band_
    std::uint32_t encoded_ = 0;       // rows given to the encoder
    std::vector<std::uint8_t> out_;   // one band's JPEG bytes
    std::uint64_t reserved_ = 0;
    std::uint64_t bytes_ = 0;
    double encodeMs_ = 0;
    bool finished_ = false;
    std::vector<std::string> notes_;
    std::vector<std::string> warnings_;

  public:
    ~JpegStreamSink() override;
    JpegStreamSink(const JpegStreamSink &) = delete;
    JpegStreamSink &operator=(const JpegStreamSink &) = delete;
    JpegStreamSink(JpegStreamSink &&) = delete;
    JpegStreamSink &operator=(JpegStreamSink &&) = delete;
};

}  // namespace rjtool
