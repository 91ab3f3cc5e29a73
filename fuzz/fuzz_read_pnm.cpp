// libFuzzer target: the command's PBM, PGM, PPM and PAM reader (fuzz_read.h says
// what is checked). Seeds: fuzz/corpus-pnm/.

#include "fuzz_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return rjfuzz::FuzzRead(rjtool::StreamPnm, data, size);
}
