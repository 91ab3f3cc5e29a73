// Netpbm files: PBM (P1 plain, P4 binary), PGM (P2, P5), PPM (P3, P6) and
// PAM (P7: grey, RGB, each with or without alpha). Their rows run top-down
// without padding and are read one at a time into the sink's padded rows:
// bilevel and grey as 8-bit grey, colour as 24-bit RGB (or grey with
// --grey); alpha is composited onto white, as the picture would look printed.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "byte_stream.h"
#include "image.h"
#include "rasterjpeg.h"

namespace rjtool {
namespace {

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads whitespace-separated decimal fields, skipping comments that run
// from '#' to the end of the line, from the header and from the samples of
// the plain formats.
class TextReader {
  public:
    explicit TextReader(ByteStream &in) : in_(in) {}

    std::uint32_t Number(const char *what) {
        SkipSpaceAndComments();
        if (in_.Peek() < 0) {
            throw InputError(std::string("truncated: the file ends before the ") + what);
        }
        if (!IsDigit(in_.Peek())) {
            throw InputError(std::string("the ") + what + " is not a decimal number");
        }
        std::uint64_t value = 0;
        while (IsDigit(in_.Peek())) {
            value = value * 10 + static_cast<unsigned>(in_.Get() - '0');
            if (value > 0xFFFFFFFFu) throw InputError(std::string("the ") + what + " is too large");
        }
        return static_cast<std::uint32_t>(value);
    }

    // One pixel of plain PBM: '0' or '1', with or without space between.
    bool Bit(std::uint32_t x, std::uint32_t y) {
        SkipSpaceAndComments();
        const int c = in_.Get();
        if (c < 0) throw Truncated(x, y);
        if (c != '0' && c != '1') {
            throw InputError("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                             ") of the plain PBM is not 0 or 1");
        }
        return c == '1';
    }

    // A sample of plain PGM/PPM.
    std::uint32_t Sample(std::uint32_t x, std::uint32_t y) {
        SkipSpaceAndComments();
        if (in_.Peek() < 0) throw Truncated(x, y);
        return Number("sample");
    }

    // The end of the header: comments may follow the last field (as in
    // "255#c"), then the single whitespace byte before the samples.
    std::uint64_t EndOfHeader() {
        while (in_.Peek() == '#')
            SkipComment();
        const int c = in_.Get();
        if (c < 0) throw InputError("truncated: the file ends after the header");
        if (!IsSpace(static_cast<std::uint8_t>(c))) {
            throw InputError("the header is not followed by whitespace");
        }
        return in_.position();
    }

    // A PAM header line's first word (up to 16 letters), after blank lines
    // and comments; empty at the end of the file.
    std::string Word() {
        SkipSpaceAndComments();
        std::string word;
        while (in_.Peek() > ' ' && in_.Peek() != '#' && word.size() < 16)
            word += static_cast<char>(in_.Get());
        return word;
    }
    // The rest of a PAM header line, for TUPLTYPE.
    std::string RestOfLine() {
        std::string text;
        while (in_.Peek() >= 0 && in_.Peek() != '\n' && text.size() < 64) {
            const int c = in_.Get();
            if (!(text.empty() && IsSpace(static_cast<std::uint8_t>(c)))) {
                text += static_cast<char>(c);
            }
        }
        while (!text.empty() && IsSpace(static_cast<std::uint8_t>(text.back())))
            text.pop_back();
        return text;
    }
    // ENDHDR ends its line: the samples start after the newline.
    std::uint64_t EndOfPamHeader() {
        while (in_.Peek() == ' ' || in_.Peek() == '\t' || in_.Peek() == '\r')
            (void)in_.Get();
        if (in_.Get() != '\n') throw InputError("the PAM header's ENDHDR does not end its line");
        return in_.position();
    }

  private:
    static bool IsDigit(int c) { return c >= '0' && c <= '9'; }
    static InputError Truncated(std::uint32_t x, std::uint32_t y) {
        return InputError("truncated: the file ends at pixel (" + std::to_string(x) + ", " +
                          std::to_string(y) + ")");
    }
    void SkipComment() {
        while (in_.Peek() >= 0 && in_.Peek() != '\n' && in_.Peek() != '\r')
            (void)in_.Get();
    }
    void SkipSpaceAndComments() {
        for (;;) {
            const int c = in_.Peek();
            if (c >= 0 && IsSpace(static_cast<std::uint8_t>(c))) {
                (void)in_.Get();
            } else if (c == '#') {
                SkipComment();
            } else {
                return;
            }
        }
    }

    ByteStream &in_;
};

std::string Size(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// A sample of 1..maxval scaled to 0..255; larger samples are clipped to white.
std::uint8_t Scale(std::uint32_t v, std::uint32_t maxval) {
    if (v > maxval) v = maxval;
    return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
}

}  // namespace

namespace {

// What the header says, for both header forms.
struct PnmHeader {
    char kind = '?';
    bool plain = false;
    bool bilevel = false;   // P1/P4: eight pixels a byte, 1 is black
    unsigned channels = 1;  // samples a pixel in the file
    bool alpha = false;     // PAM: the last channel is opacity
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 1;
    std::uint64_t start = 0;  // the first sample's offset
    std::string format;
};

PnmHeader ReadPamHeader(TextReader &text) {
    PnmHeader h;
    h.kind = '7';
    std::uint32_t depth = 0;
    bool haveWidth = false;
    bool haveHeight = false;
    bool haveDepth = false;
    bool haveMaxval = false;
    std::string tuple;
    for (;;) {
        const std::string word = text.Word();
        if (word.empty()) throw InputError("truncated: the PAM header has no ENDHDR");
        if (word == "ENDHDR") break;
        if (word == "WIDTH") {
            h.width = text.Number("width");
            haveWidth = true;
        } else if (word == "HEIGHT") {
            h.height = text.Number("height");
            haveHeight = true;
        } else if (word == "DEPTH") {
            depth = text.Number("depth");
            haveDepth = true;
        } else if (word == "MAXVAL") {
            h.maxval = text.Number("maximum sample value");
            haveMaxval = true;
        } else if (word == "TUPLTYPE") {
            tuple = text.RestOfLine();
        } else {
            throw InputError("the PAM header has an unknown field '" + word + "'");
        }
    }
    h.start = text.EndOfPamHeader();
    if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval) {
        throw InputError("the PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    }
    if (depth < 1 || depth > 4) {
        throw InputError("a PAM depth of " + std::to_string(depth) +
                         " is not supported (1 to 4: grey, grey+alpha, RGB, RGB+alpha)");
    }
    // The tuple type, when given, must agree with the depth; BLACKANDWHITE
    // is grey with 0 as black, unlike PBM.
    const bool known =
        tuple.empty() || ((tuple == "GRAYSCALE" || tuple == "BLACKANDWHITE") && depth == 1) ||
        ((tuple == "GRAYSCALE_ALPHA" || tuple == "BLACKANDWHITE_ALPHA") && depth == 2) ||
        (tuple == "RGB" && depth == 3) || (tuple == "RGB_ALPHA" && depth == 4);
    if (!known) {
        throw InputError("the PAM tuple type '" + tuple + "' with depth " + std::to_string(depth) +
                         " is not supported");
    }
    h.channels = depth >= 3 ? 3 : 1;
    h.alpha = depth == 2 || depth == 4;
    h.format = "PAM " + (tuple.empty() ? "depth " + std::to_string(depth) : tuple);
    return h;
}

// White paper under a pixel of coverage alpha, rounded.
std::uint8_t OnWhite(unsigned value, unsigned alpha) {
    return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

}  // namespace

void StreamPnm(InputSource &source, const DecodeContext &context, RowSink &sink) {
    ByteStream in(source, 0);
    const int m0 = in.Get();
    const int m1 = in.Get();
    const char kind = m0 == 'P' ? static_cast<char>(m1) : '?';
    if (kind < '1' || kind > '7') throw InputError("not a PBM, PGM, PPM or PAM file");
    TextReader text(in);
    PnmHeader h;
    if (kind == '7') {
        h = ReadPamHeader(text);
    } else {
        h.kind = kind;
        h.plain = kind <= '3';
        h.bilevel = kind == '1' || kind == '4';
        h.channels = kind == '3' || kind == '6' ? 3 : 1;
        h.width = text.Number("width");
        h.height = text.Number("height");
        h.maxval = h.bilevel ? 1 : text.Number("maximum sample value");
        h.start = text.EndOfHeader();
        static constexpr const char *kNames[] = {"PBM plain", "PGM plain", "PPM plain",
                                                 "PBM",       "PGM",       "PPM"};
        h.format = kNames[kind - '1'];
    }
    const std::uint32_t width = h.width;
    const std::uint32_t height = h.height;
    const std::uint32_t maxval = h.maxval;
    const bool plain = h.plain;
    const bool bilevel = h.bilevel;
    const unsigned channels = h.channels;
    const unsigned fileChannels = channels + (h.alpha ? 1 : 0);
    if (width == 0 || height == 0) {
        throw InputError("image size " + Size(width, height) + " has no pixels");
    }
    if (width > kMaxDimension || height > kMaxDimension) {
        throw InputError("image size " + Size(width, height) +
                         " is too large: the encoder takes 1 to 65535 pixels a side");
    }
    if (maxval == 0 || maxval > 65535) {
        throw InputError("maximum sample value " + std::to_string(maxval) + " is outside 1..65535");
    }
    const unsigned sampleBytes = maxval > 255 ? 2 : 1;
    const std::uint64_t samples = std::uint64_t{width} * height * fileChannels;
    // Binary rows have a fixed size (PBM packs eight pixels to a byte);
    // plain samples need at least a digit each, so a file far too short
    // for its claimed size is refused before anything is allocated.
    const std::uint64_t rowBytes = bilevel ? (std::uint64_t{width} + 7) / 8
                                           : std::uint64_t{width} * fileChannels * sampleBytes;
    const std::uint64_t needed = plain ? samples : rowBytes * height;
    const std::uint64_t present = source.size() - std::min(source.size(), h.start);
    if (needed > present) {
        throw InputError("truncated: " + Size(width, height) + " pixels need " +
                         (plain ? "at least " : "") + std::to_string(needed) +
                         " bytes of samples, the file has " + std::to_string(present));
    }

    SourceImage info;
    info.format = h.format;
    if (!bilevel && maxval != 255) info.format += " maxval " + std::to_string(maxval);
    const bool greyOut = channels == 1 || context.grey;
    if (channels == 3 && context.grey) info.format += " as grey";
    info.width = width;
    info.height = height;
    info.bitsPerPixel = greyOut ? 8 : 24;
    info.colorOrder = JPEG_COLOR_RGB;
    sink.Begin(std::move(info));

    // Binary rows are read a row at a time, straight into the sink's row
    // when they need no conversion.
    const bool copy =
        !plain && !bilevel && maxval == 255 && !h.alpha && !(channels == 3 && greyOut);
    std::vector<std::uint8_t> fileRow;
    std::optional<ScopedReservation> hold;
    if (!plain && !copy) {
        hold.emplace(context.budget, rowBytes, "a row of the file");
        fileRow.resize(static_cast<std::size_t>(rowBytes));
    }
    std::uint64_t at = h.start;
    auto readRow = [&](std::uint8_t *into) {
        if (source.ReadAt(at, into, static_cast<std::size_t>(rowBytes)) != rowBytes) {
            throw InputError("truncated: the file ends inside row " +
                             std::to_string((at - h.start) / rowBytes));
        }
        at += rowBytes;
    };
    if (copy && RowStride(width, greyOut ? 8 : 24) == rowBytes) {
        // Rows already padded as the library wants them (a width times the
        // pixel size that is a multiple of four): read a band at a time.
        for (std::uint32_t y = 0; y < height;) {
            std::uint32_t count = height - y;
            std::uint8_t *out = sink.NextRows(&count);
            const std::uint64_t bytes = rowBytes * count;
            if (source.ReadAt(at, out, static_cast<std::size_t>(bytes)) != bytes) {
                throw InputError("truncated: the file ends inside rows " + std::to_string(y) +
                                 " to " + std::to_string(y + count - 1));
            }
            at += bytes;
            y += count;
        }
        sink.Finish();
        return;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t *out = sink.NextRow();
        if (copy) {
            readRow(out);
            continue;
        }
        if (!plain) readRow(fileRow.data());
        const std::uint8_t *row = fileRow.data();
        if (bilevel) {
            // 1 is black.
            for (std::uint32_t x = 0; x < width; ++x) {
                const bool black = plain ? text.Bit(x, y) : ((row[x / 8] >> (7 - x % 8)) & 1) != 0;
                out[x] = black ? 0 : 255;
            }
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            unsigned value[4];
            for (unsigned c = 0; c < fileChannels; ++c) {
                std::uint32_t v = 0;
                if (plain) {
                    v = text.Sample(x, y);
                } else if (sampleBytes == 2) {
                    v = std::uint32_t{row[0]} << 8 | row[1];
                } else {
                    v = row[0];
                }
                row += plain ? 0 : sampleBytes;
                value[c] = Scale(v, maxval);
            }
            if (h.alpha) {
                for (unsigned c = 0; c < channels; ++c)
                    value[c] = OnWhite(value[c], value[channels]);
            }
            if (channels == 1) {
                *out++ = static_cast<std::uint8_t>(value[0]);
            } else if (greyOut) {
                *out++ = Luma(value[0], value[1], value[2]);
            } else {
                *out++ = static_cast<std::uint8_t>(value[0]);
                *out++ = static_cast<std::uint8_t>(value[1]);
                *out++ = static_cast<std::uint8_t>(value[2]);
            }
        }
    }
    sink.Finish();
}

}  // namespace rjtool
