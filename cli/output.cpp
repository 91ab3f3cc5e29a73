// Outputs of the command: a temporary file and a rename for regular files,
// writes in place for FIFOs and character devices, and cleanup of the
// temporary files when a signal ends the process.

#include "output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "file_descriptor.h"

namespace rjtool {
namespace {

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

[[noreturn]] void Fail(const std::string &what, int error) {
    throw OutputError(what + ": " + ErrnoText(error));
}

// -- Temporary files the signal handler removes.
//
// One slot per file being written. A slot's path is complete before the
// slot is armed, and the file is created only after that, so a signal at any
// moment finds every temporary file that exists. A signal handler can reach
// nothing but globals.
enum SlotState : int { kFree = 0, kTaken = 1, kArmed = 2 };
struct PendingSlot {
    std::atomic<int> state{kFree};
    std::array<char, PATH_MAX> path{};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
PendingSlot g_pending[kMaxPendingOutputs];

constexpr int kCleanupSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                                   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT};

extern "C" void RemovePendingAndDie(int signalNumber) {
    for (PendingSlot &slot : g_pending) {
        if (slot.state.load(std::memory_order_acquire) == kArmed) ::unlink(slot.path.data());
    }
    // The signal stays blocked until the handler returns; then its default
    // action ends the process with the status a parent expects.
    (void)std::signal(signalNumber, SIG_DFL);
    (void)std::raise(signalNumber);
}

// A name no one else uses: ".rasterjpeg-" and 12 random letters. Short, so
// that it fits NAME_MAX whatever the output is called.
std::string RandomName() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<unsigned char, 12> noise{};
    if (::getrandom(noise.data(), noise.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(noise.size())) {
        // No entropy yet: the O_EXCL create below still refuses a clash.
        static std::atomic<unsigned> counter{0};
        std::uint64_t mix = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL ^
                            static_cast<std::uint64_t>(std::time(nullptr)) ^
                            (std::uint64_t{counter.fetch_add(1)} << 32);
        for (unsigned char &c : noise) {
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
            c = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string name = ".rasterjpeg-";
    for (const unsigned char c : noise)
        name += kLetters[c % (sizeof kLetters - 1)];
    return name;
}

// A new file beside the target, removed again unless Keep() is called after
// it was renamed into place.
class TempFile {
  public:
    TempFile(const std::string &folder, mode_t mode) {
        for (int i = 0; i < kMaxPendingOutputs && slot_ == nullptr; ++i) {
            int expected = kFree;
            if (g_pending[i].state.compare_exchange_strong(expected, kTaken)) {
                slot_ = &g_pending[i];
            }
        }
        if (slot_ == nullptr) throw OutputError("too many outputs are being written at once");
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string path = folder + "/" + RandomName();
            if (path.size() >= slot_->path.size()) {
                Release();
                throw OutputError("the output path is too long");
            }
            std::memcpy(slot_->path.data(), path.c_str(), path.size() + 1);
            slot_->state.store(kArmed, std::memory_order_release);
            fd_ = ::open(slot_->path.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         mode);
            if (fd_ >= 0) return;
            const int error = errno;
            slot_->state.store(kTaken, std::memory_order_release);
            if (error != EEXIST) {
                Release();
                Fail("cannot create a file in " + folder, error);
            }
        }
        Release();
        throw OutputError("cannot create a file in " + folder + ": every name tried exists");
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (slot_ != nullptr && slot_->state.load() == kArmed) ::unlink(slot_->path.data());
        Release();
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    TempFile(TempFile &&) = delete;
    TempFile &operator=(TempFile &&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const char *path() const { return slot_->path.data(); }

    // Closes the file, reporting a failed close (the last chance to hear of
    // a write error on some file systems).
    void Close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) Fail("cannot write", errno);
    }
    // The file has its final name now: nothing to remove.
    void Keep() { slot_->state.store(kTaken, std::memory_order_release); }

  private:
    void Release() {
        if (slot_ != nullptr) slot_->state.store(kFree, std::memory_order_release);
        slot_ = nullptr;
    }

    PendingSlot *slot_ = nullptr;
    int fd_ = -1;
};

// The caller's message names the file; the temporary name would mean
// nothing to the user, and it is gone by the time the message is read.
void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("cannot write", errno);
        if (n == 0) Fail("cannot write", EIO);
        done += static_cast<std::size_t>(n);
    }
}

// What is at the output path, symbolic links followed where allowed.
struct Target {
    enum Kind { kNew, kRegular, kStream } kind = kNew;
    std::string path;  // where to write: the link's target for a followed link
    struct stat info {};
};

Target Resolve(const std::string &path, bool replace) {
    Target target;
    target.path = path;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno == ENOENT) return target;
        Fail("cannot examine the output path", errno);
    }
    target.info = entry;
    if (S_ISLNK(entry.st_mode)) {
        if (!replace) {
            throw OutputError("is a symbolic link (use --force to replace the file it points to)");
        }
        if (::stat(path.c_str(), &target.info) != 0) {
            if (errno == ENOENT) {
                throw OutputError(
                    "is a symbolic link to a file that does not exist; not "
                    "writing through it");
            }
            Fail("cannot follow the symbolic link", errno);
        }
        if (S_ISREG(target.info.st_mode)) {
            // The file is replaced where it lies, beside its own name.
            const std::unique_ptr<char, decltype(&std::free)> real(
                ::realpath(path.c_str(), nullptr), &std::free);
            if (!real) Fail("cannot follow the symbolic link", errno);
            target.path = real.get();
        }
    }
    const mode_t mode = target.info.st_mode;
    if (S_ISDIR(mode)) throw OutputError("is a directory");
    if (S_ISREG(mode)) {
        if (!replace) throw OutputError("already exists (use --force to replace it)");
        target.kind = Target::kRegular;
        return target;
    }
    if (S_ISFIFO(mode) || S_ISCHR(mode)) {
        target.kind = Target::kStream;
        return target;
    }
    if (S_ISBLK(mode)) throw OutputError("is a block device; a JPEG is not written over it");
    if (S_ISSOCK(mode)) throw OutputError("is a socket; a JPEG is not written to it");
    throw OutputError("is not a regular file");
}

// Moves from to to; without replace an existing to makes it fail with
// EEXIST. renameat2 does that atomically where the file system supports it.
int MoveIntoPlace(const char *from, const char *to, bool replace) {
    if (replace) return ::rename(from, to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    // A hard link fails when the name is taken; then drop the temporary name.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

// The replaced file's owner and group where the process may set them, then
// its mode (set-id bits only when the owner was kept: chown clears them,
// and they must not pass to another owner).
void KeepOwnerAndMode(int fd, const struct stat &old) {
    const bool ownerKept = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    if (!ownerKept) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    mode_t mode = old.st_mode & 07777;
    if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (::fchmod(fd, mode) != 0) Fail("cannot set the file mode", errno);
}

void FlushFolder(int folderFd) {
    if (folderFd < 0) return;
    // Some file systems cannot flush a folder; they say so with EINVAL.
    if (::fsync(folderFd) != 0 && errno != EINVAL && errno != EROFS) {
        Fail("the JPEG is in place, but its folder could not be flushed to disk", errno);
    }
}

void ReplaceByRename(const Target &target, std::span<const std::uint8_t> bytes) {
    namespace fs = std::filesystem;
    const fs::path where(target.path);
    const std::string folder = where.has_parent_path() ? where.parent_path().string() : ".";
    const bool existing = target.kind == Target::kRegular;

    // A new file gets 0666 less the umask, as any program's output does.
    TempFile temp(folder, existing ? 0600 : 0666);
    if (existing) KeepOwnerAndMode(temp.fd(), target.info);
    WriteAll(temp.fd(), bytes);
    if (::fsync(temp.fd()) != 0) Fail("cannot flush the file to disk", errno);
    temp.Close();

    const FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (MoveIntoPlace(temp.path(), target.path.c_str(), existing) != 0) {
        const int error = errno;
        if (error == EEXIST) throw OutputError("already exists (use --force to replace it)");
        Fail("cannot rename the finished file into place", error);
    }
    temp.Keep();
    FlushFolder(folderFd.get());
}

// A file with several hard links: a rename would give this name a new file
// and leave the others with the old one, so the bytes go into the file
// itself. The space is reserved first, so a full disk fails before the old
// contents are touched.
void RewriteInPlace(const Target &target, std::span<const std::uint8_t> bytes) {
    FileDescriptor fd(::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (fd.get() < 0) Fail("cannot open the file to rewrite it", errno);
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) Fail("cannot examine the file", errno);
    if (now.st_dev != target.info.st_dev || now.st_ino != target.info.st_ino) {
        throw OutputError("was replaced by another file while it was being opened");
    }
    // A file-size limit would cut the write short half way through.
    rlimit sizeLimit{};
    if (::getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY &&
        bytes.size() > sizeLimit.rlim_cur) {
        Fail("cannot rewrite the file in place", EFBIG);
    }
#ifdef FALLOC_FL_KEEP_SIZE
    if (!bytes.empty() &&
        ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        Fail("cannot reserve space for the file", errno);
    }
#endif
    WriteAll(fd.get(), bytes);
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
        Fail("cannot set the file's length", errno);
    }
    if (::fsync(fd.get()) != 0) Fail("cannot flush the file", errno);
    if (fd.Close() != 0) Fail("cannot write", errno);
}

// A FIFO or a character device: opened (a FIFO waits for its reader) and
// written, never truncated, renamed over or flushed.
void WriteThrough(const Target &target, std::span<const std::uint8_t> bytes) {
    FileDescriptor fd(::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) Fail("cannot open", errno);
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) Fail("cannot examine", errno);
    if (!S_ISFIFO(now.st_mode) && !S_ISCHR(now.st_mode)) {
        throw OutputError("was replaced by another kind of file while it was being opened");
    }
    WriteAll(fd.get(), bytes);
    if (fd.Close() != 0) Fail("cannot write", errno);
}

}  // namespace

struct OutputFile::State {
    std::string path;
    Target target;
    std::unique_ptr<TempFile> temp;   // a regular file's; null when buffered
    std::vector<std::uint8_t> bytes;  // the buffered JPEG
    bool toStdout = false;
};

OutputFile::OutputFile(const std::string &path, bool replace) : state_(new State) {
    std::unique_ptr<State> state(state_);
    state->path = path;
    state->toStdout = path == "-";
    if (!state->toStdout) {
        state->target = Resolve(path, replace);
        const bool renamed =
            state->target.kind == Target::kNew ||
            (state->target.kind == Target::kRegular && state->target.info.st_nlink <= 1);
        if (renamed) {
            namespace fs = std::filesystem;
            const fs::path where(state->target.path);
            const std::string folder = where.has_parent_path() ? where.parent_path().string() : ".";
            const bool existing = state->target.kind == Target::kRegular;
            // A new file gets 0666 less the umask, as any program's output does.
            state->temp = std::make_unique<TempFile>(folder, existing ? 0600 : 0666);
            if (existing) KeepOwnerAndMode(state->temp->fd(), state->target.info);
        }
    }
    (void)state.release();
}

OutputFile::~OutputFile() {
    delete state_;
}

bool OutputFile::buffered() const {
    return !state_->temp;
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
    if (state_->temp) {
        WriteAll(state_->temp->fd(), bytes);
    } else {
        state_->bytes.insert(state_->bytes.end(), bytes.begin(), bytes.end());
    }
}

void OutputFile::Commit() {
    State &s = *state_;
    if (s.toStdout) {
        WriteAll(STDOUT_FILENO, s.bytes);
        return;
    }
    if (!s.temp) {
        if (s.target.kind == Target::kStream) {
            WriteThrough(s.target, s.bytes);
        } else {
            RewriteInPlace(s.target, s.bytes);
        }
        return;
    }
    TempFile &temp = *s.temp;
    if (::fsync(temp.fd()) != 0) Fail("cannot flush the file to disk", errno);
    temp.Close();
    namespace fs = std::filesystem;
    const fs::path where(s.target.path);
    const std::string folder = where.has_parent_path() ? where.parent_path().string() : ".";
    const bool existing = s.target.kind == Target::kRegular;
    const FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (MoveIntoPlace(temp.path(), s.target.path.c_str(), existing) != 0) {
        const int error = errno;
        if (error == EEXIST) throw OutputError("already exists (use --force to replace it)");
        Fail("cannot rename the finished file into place", error);
    }
    temp.Keep();
    FlushFolder(folderFd.get());
}

void CheckOutputTarget(const std::string &path, bool replace) {
    (void)Resolve(path, replace);
}

void WriteOutputFile(const std::string &path, std::span<const std::uint8_t> bytes, bool replace) {
    const Target target = Resolve(path, replace);
    switch (target.kind) {
        case Target::kStream:
            WriteThrough(target, bytes);
            return;
        case Target::kRegular:
            if (target.info.st_nlink > 1) {
                RewriteInPlace(target, bytes);
                return;
            }
            ReplaceByRename(target, bytes);
            return;
        case Target::kNew:
            ReplaceByRename(target, bytes);
            return;
    }
}

void WriteStandardOutput(std::span<const std::uint8_t> bytes) {
    WriteAll(STDOUT_FILENO, bytes);
}

void InstallOutputSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kCleanupSignals)
        sigaddset(&action.sa_mask, signalNumber);
    for (const int signalNumber : kCleanupSignals) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;  // nohup and the like
        (void)::sigaction(signalNumber, &action, nullptr);
    }
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace rjtool
