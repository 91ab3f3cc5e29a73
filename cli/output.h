// Writing a finished JPEG without destroying what should not be destroyed.
//
// A regular file is written under a temporary name beside it and renamed
// into place once it is on disk, so a reader of the path sees the old file
// or the complete new one, never a part. The temporary file is created,
// renamed and removed relative to an open descriptor of the folder, so a
// folder renamed while the JPEG is written still gets the JPEG and keeps no
// temporary file. A FIFO or a character device (a pipe, /dev/null, a
// terminal) is written where it is: renaming a regular file over it would
// destroy it. A symbolic link is followed only with --force, and then the
// file it points to is replaced, never the link.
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
// keeps its mode, and its owner and group where the process may set them.
// A file with several hard links is replaced by rename like any other: this
// name gets the new JPEG and the other links keep the old file (rewriting it
// in place would leave a mix of both after a failure or a signal). The file
// and its folder are flushed to disk. On every failure the temporary file
// is removed.
void WriteOutputFile(const std::string &path, std::span<const std::uint8_t> bytes, bool replace);

// An output written piece by piece as the JPEG is encoded: into the
// temporary file of a regular file (created at once, renamed into place by
// Commit), or, for standard output ("-"), a FIFO or a character device,
// into memory and written out by Commit, so that a failure before Commit
// leaves every target as it was. Without Commit the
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

// What is at an output path, for the checks made before anything is
// encoded: nothing yet, a regular file, or a FIFO or character device that
// takes one stream of bytes (symbolic links followed).
enum class OutputKind { kNew, kRegular, kStream, kOther };
OutputKind KindOfOutput(const std::string &path);

// Writes bytes to standard output; throws OutputError on a write error.
void WriteStandardOutput(std::span<const std::uint8_t> bytes);

// Call first thing at start-up: descriptors 0, 1 and 2 that the parent left
// closed are opened on /dev/null, so that no file the command opens later
// (an output, above all) takes one of their numbers and receives messages
// or progress meant for a terminal. False when /dev/null cannot be opened.
bool OpenStandardDescriptors();

// Call once at start-up, before any thread is started: a fatal signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1/2, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGABRT) removes every temporary file being written
// and then ends the process as the signal would have. Other threads about
// to create a temporary file are held back, so that none is created behind
// the handler's back while it cleans up. Signals the parent set to be
// ignored stay ignored. SIGXFSZ is ignored, so that passing a
// file-size limit makes the write fail with an error instead of killing the
// process with the temporary file left behind.
void InstallOutputSignalHandlers();

// The most temporary files that can be pending at once (one per writing
// thread); the command runs at most this many jobs.
inline constexpr int kMaxPendingOutputs = 64;

}  // namespace rjtool
