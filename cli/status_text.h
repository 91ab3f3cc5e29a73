// The library's status word in words, for error messages.
#pragma once

#include <cstdint>
#include <string>

namespace rjtool {

// "status 0x2085: step scan (SOS segment, pixel data or final flush), cause
// overrun (a read or write passed the end of a buffer)". The codes share
// bits, so the word is read as a whole: the parameter codes stand alone, the
// high nibble of the low byte names the step and the low nibble the cause.
std::string DescribeStatus(std::uint16_t status);

}  // namespace rjtool
