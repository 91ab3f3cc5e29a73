// Files of every variant of PBM/PGM/PPM, run-length and 5-5-5 BMP, PNG to
// grey and TIFF, written by the fixtures (TIFF by libtiff), each with the
// picture it holds: the readers' tests decode them, and they seed the
// readers' fuzz targets.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace rjtooltest {

struct ReaderCase {
    std::string name;
    Bytes file;
    Picture expected;
    std::string format;  // part of the format's description
    bool grey = false;   // decoded with --grey
};

std::vector<ReaderCase> AllReaderCases();

// Test names rather than the files' bytes in failure messages.
inline void PrintTo(const ReaderCase &c, std::ostream *out) {
    *out << c.name;
}

}  // namespace rjtooltest
