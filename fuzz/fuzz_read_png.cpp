// libFuzzer target: the command's PNG reader (fuzz_read.h says what
// is checked). Seeds: fuzz/corpus-png/.

#include "fuzz_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return rjfuzz::FuzzRead(rjtool::StreamPng, data, size);
}
