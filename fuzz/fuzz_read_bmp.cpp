// libFuzzer target: the command's BMP reader (fuzz_read.h says what
// is checked). Seeds: fuzz/corpus-bmp/.

#include "fuzz_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return rjfuzz::FuzzRead(rjtool::StreamBmp, data, size);
}
