// Names a status word from the library's own table of the words it returns.

#include "status_text.h"

#include <cstdio>
#include <string>

#include "rasterjpeg.h"

namespace rjtool {
namespace {

struct StatusName {
    std::uint16_t word;
    const char *step;
    const char *cause;  // "" for none
    const char *meaning;
};

// Each entry of the library's list expands to one row, so a word added there is named here without
// a change.
constexpr StatusName kStatusNames[] = {
#define RJTOOL_STATUS_NAME(word, step, cause, meaning) {word, step, cause, meaning},
    JPEG_STATUS_WORDS(RJTOOL_STATUS_NAME)
#undef RJTOOL_STATUS_NAME
};

std::string Hex(unsigned word) {
    // The mask leaves at most four hex digits, so "0x2095" and its terminator take 7 of the 8
    // bytes.
    char text[8];
    (void)std::snprintf(text, sizeof text, "0x%04X", word & 0xFFFFu);
    return text;
}

}  // namespace

std::string DescribeStatus(std::uint16_t status) {
    std::string text = "status " + Hex(status) + ": ";
    if (status == 0) return text + "success";
    for (const StatusName &name : kStatusNames) {
        // Compared whole, not bit by bit; core/status.h asserts that the listed words are
        // distinct, so the first match is the only one.
        if (name.word != status) continue;
        text += std::string("step '") + name.step + "'";
        if (name.cause[0] != '\0') text += std::string(", cause '") + name.cause + "'";
        return text + " (" + name.meaning + ")";
    }
    return text + "not a status word of this library";
}

}  // namespace rjtool
