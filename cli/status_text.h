// The library's status word in words, for error messages.
#pragma once

#include <cstdint>
#include <string>

namespace rjtool {

// "status 0x2095: step 'APP0', cause 'overrun' (the output ends inside the
// JFIF header)": the word looked up whole in the library's table of the
// words it returns (JPEG_STATUS_WORDS); any other word is named as foreign.
std::string DescribeStatus(std::uint16_t status);

}  // namespace rjtool
