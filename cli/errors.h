// The command's exit statuses, and the failures of one input's job, each
// typed by the step that failed: the type alone picks the exit status.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace rjtool {

enum Exit : int {
    kExitOk = 0,
    kExitInput = 1,
    kExitUsage = 2,
    kExitEncoder = 3,
    kExitOutput = 4,
};

// A command line the command cannot run: exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One failure of one input: the message, and the exit status its step maps
// to. Thrown only as one of the three kinds below.
class JobFailure : public std::runtime_error {
  public:
    [[nodiscard]] int status() const { return status_; }

  protected:
    JobFailure(int status, const std::string &message)
        : std::runtime_error(message), status_(status) {}

  private:
    int status_;
};

// The input could not be read or decoded, or needs more memory than the
// budget allows.
class InputFailure : public JobFailure {
  public:
    explicit InputFailure(const std::string &message) : JobFailure(kExitInput, message) {}
};

// The library rejected the image.
class EncoderFailure : public JobFailure {
  public:
    explicit EncoderFailure(const std::string &message) : JobFailure(kExitEncoder, message) {}
};

// The output could not be written, or may not be.
class OutputFailure : public JobFailure {
  public:
    explicit OutputFailure(const std::string &message) : JobFailure(kExitOutput, message) {}
};

// Runs one step of a job. A failure the step did not type itself (an error
// from the standard library, say) becomes the step's Failure kind, its
// message prefixed with name; a typed failure and an exhausted memory pass
// through unchanged.
template <class Failure, class Step>
decltype(auto) RunStep(const std::string &name, Step &&step) {
    try {
        return step();
    } catch (const JobFailure &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &error) {
        throw Failure(name + ": " + error.what());
    }
}

}  // namespace rjtool
