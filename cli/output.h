// Writing a finished JPEG without destroying what should not be destroyed.
//
// A regular file is written under a temporary name beside it and renamed
// into place once it is on disk, so a reader of the path sees the old file
// or the complete new one, never a part. A FIFO or a character device (a
// pipe, /dev/null, a terminal) is written where it is: renaming a regular
// file over it would destroy it. A symbolic link is followed only with
// --force, and then the file it points to is replaced, never the link.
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

// Checks, before anything is encoded, that path can be written; throws
// OutputError with the reason when it cannot (a folder, an existing file
// without replace, a symbolic link without replace, a block device, a
// socket, a dangling link). WriteOutputFile checks again, since the file
// system may change in between.
void CheckOutputTarget(const std::string &path, bool replace);

// Writes bytes to path as described above. Without replace an existing file
// is left alone and OutputError is thrown. A regular file that is replaced
// keeps its mode, and its owner and group where the process may set them;
// one with several hard links is rewritten in place so that every link
// sees the new contents. The file and its folder are flushed to disk. On
// every failure the temporary file is removed.
void WriteOutputFile(const std::string &path, std::span<const std::uint8_t> bytes, bool replace);

// An output written piece by piece as the JPEG is encoded: into the
// temporary file of a regular file (created at once, renamed into place by
// Commit), or, for standard output ("-"), a FIFO, a character device or a
// file with several links, into memory and written out by Commit, so that a
// failure before Commit leaves every target as it was. Without Commit the
// temporary file is removed. Throws OutputError.
class OutputFile {
  public:
    OutputFile(const std::string &path, bool replace);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    OutputFile(OutputFile &&) = delete;
    OutputFile &operator=(OutputFile &&) = delete;

    // Whether Write keeps the bytes in memory until Commit.
    [[nodiscard]] bool buffered() const;
    void Write(std::span<const std::uint8_t> bytes);
    void Commit();

  private:
    struct State;
    State *state_;
};

// Writes bytes to standard output; throws OutputError on a write error.
void WriteStandardOutput(std::span<const std::uint8_t> bytes);

// Call once at start-up, before any thread is started: a fatal signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1/2, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGABRT) removes every temporary file being written
// and then ends the process as the signal would have; signals the parent
// set to be ignored stay ignored. SIGXFSZ is ignored, so that passing a
// file-size limit makes the write fail with an error instead of killing the
// process with the temporary file left behind.
void InstallOutputSignalHandlers();

// The most temporary files that can be pending at once (one per writing
// thread); the command runs at most this many jobs.
inline constexpr int kMaxPendingOutputs = 64;

}  // namespace rjtool
