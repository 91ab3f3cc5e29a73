// The command's inputs: regular files read where they lie, standard input
// read in place or into memory.

#include "image.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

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

InputSource InputSource::Memory(std::span<const std::uint8_t> bytes, bool exposeMemory) {
    InputSource source;
    source.size_ = bytes.size();
    source.bytes_ = bytes;
    if (exposeMemory) source.exposed_ = bytes;
    return source;
}

InputSource InputSource::File(const std::string &path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer, nor a device
    // for its carrier, before the type check below refuses them.
    InputSource source;
    source.fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source.fd_ < 0) Fail("cannot open", errno);
    source.ownsFd_ = true;
    struct stat info {};
    if (::fstat(source.fd_, &info) != 0) Fail("cannot read", errno);
    if (!S_ISREG(info.st_mode)) throw InputError(KindOf(info.st_mode));
    source.size_ = static_cast<std::uint64_t>(info.st_size);
    return source;
}

InputSource InputSource::StandardInput(MemoryBudget &budget) {
    const std::uint64_t limit = budget.limit() - budget.used();
    constexpr int fd = STDIN_FILENO;
    struct stat info {};
    if (::fstat(fd, &info) != 0) Fail("cannot read", errno);
    if (S_ISDIR(info.st_mode)) throw InputError("is a directory");
    if (::isatty(fd) != 0) {
        throw InputError("is a terminal; pipe an image into it or redirect a file");
    }
    InputSource source;
    if (S_ISREG(info.st_mode)) {
        // A redirected file is read where it lies, from where the shell
        // left its position.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && at <= info.st_size) {
            source.fd_ = fd;
            source.base_ = static_cast<std::uint64_t>(at);
            source.size_ = static_cast<std::uint64_t>(info.st_size - at);
            return source;
        }
    }
    std::vector<std::uint8_t> &bytes = source.owned_;
    // The buffer is counted in budget as it grows, old and new together
    // while one is copied into the other, and stays counted: the job holds
    // it until its last page.
    std::uint64_t reserved = 0;
    auto resize = [&](std::uint64_t size, std::size_t keep) {
        if (size > reserved) budget.Reserve(size, "standard input's bytes");
        std::vector<std::uint8_t> grown(static_cast<std::size_t>(size));
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep), grown.begin());
        bytes.swap(grown);
        grown = {};
        budget.Release(size > reserved ? reserved : reserved - size);
        reserved = size;
    };
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // Grow by half, within what the budget has room for beside the
            // old buffer: a pipe can fill a little over half of it.
            const std::uint64_t room = budget.limit() - budget.used();
            const std::uint64_t grown = std::min<std::uint64_t>(
                std::max<std::uint64_t>(done + done / 2, done + kChunk), room);
            if (grown <= done) {
                // Full: one more byte says the input is too large.
                std::uint8_t probe = 0;
                if (ReadSome(fd, &probe, 1) == 0) break;
                TooLarge("it holds more than", limit);
            }
            resize(grown, done);
        }
        const std::size_t n =
            ReadSome(fd, bytes.data() + done, std::min(kChunk, bytes.size() - done));
        if (n == 0) break;
        done += n;
    }
    // Cut to the bytes read, when that frees a good part of the buffer.
    if (bytes.size() - done > bytes.size() / 4) resize(done, done);
    bytes.resize(done);
    source.size_ = done;
    source.bytes_ = source.exposed_ = bytes;
    return source;
}

InputSource::InputSource(InputSource &&other) noexcept {
    *this = std::move(other);
}

InputSource &InputSource::operator=(InputSource &&other) noexcept {
    if (this == &other) return *this;
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
    const bool ownedBytes = !other.owned_.empty() && other.bytes_.data() == other.owned_.data();
    const bool ownedExposed = ownedBytes && !other.exposed_.empty();
    fd_ = std::exchange(other.fd_, -1);
    ownsFd_ = std::exchange(other.ownsFd_, false);
    base_ = other.base_;
    size_ = other.size_;
    owned_ = std::move(other.owned_);
    bytes_ = ownedBytes ? std::span<const std::uint8_t>(owned_) : other.bytes_;
    exposed_ = ownedExposed ? bytes_ : other.exposed_;
    other.bytes_ = other.exposed_ = {};
    return *this;
}

InputSource::~InputSource() {
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

std::size_t InputSource::ReadAt(std::uint64_t offset, std::uint8_t *out, std::size_t count) const {
    if (offset >= size_) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    if (!bytes_.empty() || fd_ < 0) {
        if (n != 0) std::memcpy(out, bytes_.data() + offset, n);
        return n;
    }
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got =
            ::pread(fd_, out + done, n - done, static_cast<off_t>(base_ + offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("cannot read", errno);
        if (got == 0) {
            throw InputError("the file shrank while it was read (" + std::to_string(offset + done) +
                             " of " + std::to_string(size_) + " bytes were there)");
        }
        done += static_cast<std::size_t>(got);
    }
    return n;
}

std::span<const std::uint8_t> InputSource::Whole(MemoryBudget &budget) {
    if (!bytes_.empty() || size_ == 0) return bytes_;
    budget.Reserve(size_, "the whole file in memory");
    owned_.resize(static_cast<std::size_t>(size_));
    std::uint64_t done = 0;
    while (done < size_) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - done));
        (void)ReadAt(done, owned_.data() + done, n);
        done += n;
    }
    bytes_ = owned_;
    return bytes_;
}

void InputSource::CheckUnchanged() const {
    if (fd_ < 0 || !bytes_.empty()) return;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) Fail("cannot read", errno);
    const std::uint64_t now = static_cast<std::uint64_t>(info.st_size);
    if (now != base_ + size_) {
        throw InputError(now > base_ + size_
                             ? "the file grew while it was read (is it still being written?)"
                             : "the file shrank while it was read");
    }
}

}  // namespace rjtool
