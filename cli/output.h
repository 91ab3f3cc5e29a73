// Writing a finished JPEG file without ever leaving a partial one behind.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace rjtool {

class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes bytes to a temporary file in path's folder and renames it to path
// once everything is on disk. Without replace an existing path is left
// alone and OutputError is thrown. On any failure, and on SIGINT, SIGTERM or
// SIGHUP while writing, the temporary file is removed.
void WriteFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes,
                         bool replace);

}  // namespace rjtool
