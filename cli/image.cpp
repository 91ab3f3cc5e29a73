// Reading the command's inputs into memory, in bounded chunks.

#include "image.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "file_descriptor.h"

namespace rjtool {
namespace {

// Bytes asked of one read: large enough to be fast, small enough that a
// signal or a shrinking file is noticed between reads.
constexpr std::size_t kChunk = std::size_t{1} << 20;

[[noreturn]] void Fail(const std::string &what, int error) {
    throw InputError(what + ": " + std::error_code(error, std::generic_category()).message());
}

[[noreturn]] void TooLarge(const std::string &what, std::uint64_t limit) {
    throw InputError(what + " the memory limit of " + std::to_string(limit) +
                     " bytes (raise it with --max-memory)");
}

const char *KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file (pipe it into standard input: -)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

// One read into buffer; 0 at the end. A descriptor left non-blocking by
// whoever passed it is waited on rather than taken for an error.
std::size_t ReadSome(int fd, std::uint8_t *buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd wait{fd, POLLIN, 0};
            (void)::poll(&wait, 1, -1);
            continue;
        }
        Fail("cannot read", errno);
    }
}

}  // namespace

std::vector<std::uint8_t> ReadInputFile(const std::string &path, MemoryBudget &budget) {
    const std::uint64_t limit = budget.limit() - budget.used();
    // O_NONBLOCK: opening a FIFO must not wait for a writer, nor a device
    // for its carrier, before the type check below refuses them.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) Fail("cannot open", errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) Fail("cannot read", errno);
    if (!S_ISREG(info.st_mode)) throw InputError(KindOf(info.st_mode));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > limit) TooLarge("the file is " + std::to_string(size) + " bytes, more than", limit);

    budget.Reserve(size, "the file");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t n =
            ReadSome(fd.get(), bytes.data() + done, std::min(kChunk, bytes.size() - done));
        if (n == 0) {
            throw InputError("the file shrank while it was read (" + std::to_string(done) + " of " +
                             std::to_string(size) + " bytes were there)");
        }
        done += n;
    }
    std::uint8_t extra = 0;
    if (ReadSome(fd.get(), &extra, 1) != 0) {
        throw InputError("the file grew while it was read (is it still being written?)");
    }
    return bytes;
}

std::vector<std::uint8_t> ReadStandardInput(MemoryBudget &budget) {
    const std::uint64_t limit = budget.limit() - budget.used();
    constexpr int fd = STDIN_FILENO;
    struct stat info {};
    if (::fstat(fd, &info) != 0) Fail("cannot read", errno);
    if (S_ISDIR(info.st_mode)) throw InputError("is a directory");
    if (::isatty(fd) != 0) {
        throw InputError("is a terminal; pipe an image into it or redirect a file");
    }
    std::vector<std::uint8_t> bytes;
    std::uint64_t reserved = 0;  // the buffer's size, counted in budget
    // A new buffer of size bytes, the old one copied into it: both are
    // counted while both exist.
    auto grow = [&](std::uint64_t size) {
        budget.Reserve(size, "standard input's bytes");
        std::vector<std::uint8_t> grown(static_cast<std::size_t>(size));
        std::copy(bytes.begin(), bytes.end(), grown.begin());
        bytes.swap(grown);
        grown = {};
        budget.Release(reserved);
        reserved = size;
    };
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) < limit) {
        grow(static_cast<std::uint64_t>(info.st_size) + 1);
    }
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // Grow by half, old and new buffer together within the budget:
            // a pipe can fill a little over half of it, a redirected file
            // (sized above) all of it.
            const std::uint64_t room = budget.limit() - budget.used();
            const std::uint64_t grown = std::min<std::uint64_t>(
                std::max<std::uint64_t>(done + done / 2, done + kChunk), room);
            if (grown <= done) {
                // Full: one more byte says the input is too large.
                std::uint8_t probe = 0;
                if (ReadSome(fd, &probe, 1) == 0) break;
                throw InputError(
                    "it holds more than the memory limit of " + std::to_string(limit) +
                    " bytes allows (from a pipe about half of it, since the buffer grows by "
                    "copying; redirect a file, or raise it with --max-memory)");
            }
            grow(grown);
        }
        const std::size_t n =
            ReadSome(fd, bytes.data() + done, std::min(kChunk, bytes.size() - done));
        if (n == 0) break;
        done += n;
    }
    bytes.resize(done);
    return bytes;  // its whole buffer stays reserved
}

}  // namespace rjtool
