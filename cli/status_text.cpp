// Turns the library's status word into the names of its step and cause.

#include "status_text.h"

#include <cstdio>
#include <string>

#include "rasterjpeg.h"

namespace rjtool {
namespace {

struct Named {
    const char *name;
    const char *meaning;
};

// The step part of a word without the parameter bits: the high nibble of
// the low byte (JPEG_ERR_SIZE shares it with the segment steps).
Named StepOf(unsigned step) {
    switch (step) {
        case JPEG_ERR_SIZE:
            return {"parameter check", "width or height is 0 or above 65535"};
        case JPEG_ERR_DHT:
            return {"DHT", "writing the Huffman tables"};
        case JPEG_ERR_DQT:
            return {"DQT", "writing the quantisation tables"};
        case JPEG_ERR_SOF:
            return {"SOF0", "writing the frame header"};
        case JPEG_ERR_SCAN:
            return {"scan", "SOS segment, pixel data or final bit flush"};
        case JPEG_ERR_APP0:
            return {"APP0", "writing the JFIF header"};
        default:
            return {"unknown step", "not a code this library sets"};
    }
}

std::string Hex(unsigned word) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "0x%04X", word & 0xFFFFu);
    return text;
}

std::string Phrase(const char *label, Named named) {
    return std::string(label) + " '" + named.name + "' (" + named.meaning + ")";
}

}  // namespace

std::string DescribeStatus(std::uint16_t status) {
    const unsigned word = status;
    std::string text = "status " + Hex(word) + ": ";
    if (word == 0) return text + "success";
    if ((word & 0xF000u) != JPEG_ERR_BASE) return text + "not a status word of this library";

    const unsigned rest = word & 0x0FFFu;
    if ((rest & JPEG_ERR_PARAM) == JPEG_ERR_PARAM) {
        text += Phrase("step", {"parameter check", "quality, subsampling or mode out of range"});
        return rest == JPEG_ERR_PARAM ? text : text + ", with unexpected bits " + Hex(rest);
    }
    if (rest == JPEG_ERR_BITCOUNT) {
        return text + Phrase("step", {"parameter check", "bits per pixel not 8, 16, 24 or 32"});
    }
    if (rest == JPEG_ERR_JOB) {
        return text + Phrase("step", {"set-up", "the job record has a wrong version"});
    }
    if ((rest & 0x0F00u) != 0) return text + "unknown code " + Hex(rest);

    const unsigned step = rest & 0x00F0u;
    const unsigned cause = rest & 0x000Fu;
    if (step == 0 && cause == 0) return text + "a failure that no step names";
    if (step == 0 && cause == JPEG_ERR_OVERRUN) {
        text += Phrase("step", {"SOI/EOI", "writing a start or end marker"});
    } else if (step != 0) {
        text += Phrase("step", StepOf(step));
    }
    if (cause == JPEG_ERR_OVERRUN) {
        if (step != 0) text += ", ";
        text += Phrase("cause", {"overrun", "a read or write would pass the end of a buffer"});
    } else if (cause != 0) {
        text += ", unknown cause " + Hex(cause);
    } else if (step == JPEG_ERR_SCAN) {
        text +=
            ", no cause named (the output filled up inside the image data, or a grey row lies "
            "beyond the source)";
    }
    return text;
}

}  // namespace rjtool
