// Outputs of the command: a temporary file and a rename for regular files,
// writes in place for FIFOs and character devices, and cleanup of the
// temporary files when a signal ends the process.

#include "output.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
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
#include <optional>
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
// One slot per file being written: the folder's descriptor and the file's
// name in it. A slot is complete before it is armed, and the file is
// created only after that, so a signal at any moment finds every temporary
// file that exists; removing it relative to the folder's descriptor finds it
// even when the folder was renamed meanwhile. A signal handler can reach
// nothing but globals.
enum SlotState : int { kFree = 0, kTaken = 1, kArmed = 2 };
struct PendingSlot {
    std::atomic<int> state{kFree};
    int folder = -1;
    std::array<char, NAME_MAX + 1> name{};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
PendingSlot g_pending[kMaxPendingOutputs];
// Set by the handler before it cleans up: no thread creates a temporary
// file after that.
std::atomic<int> g_dying{0};
// Threads between the check of g_dying and their file's creation; the
// handler waits for them, so that a file created just as the signal came is
// already in its slot when the handler walks the slots.
std::atomic<int> g_creating{0};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

constexpr int kCleanupSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                                   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGABRT, SIGXCPU};

sigset_t CleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : kCleanupSignals)
        sigaddset(&set, signalNumber);
    return set;
}

extern "C" void RemovePendingAndDie(int signalNumber) {
    g_dying.store(1);
    // A creating thread holds the cleanup signals blocked, so this handler
    // never runs on a thread it waits for. A second at most: a thread stuck
    // in open() on a hung file system must not keep the process alive.
    for (int wait = 0; wait < 1000 && g_creating.load() != 0; ++wait) {
        timespec millisecond{0, 1000000};
        (void)::nanosleep(&millisecond, nullptr);
    }
    for (PendingSlot &slot : g_pending) {
        if (slot.state.load() == kArmed) (void)::unlinkat(slot.folder, slot.name.data(), 0);
    }
    // The signal stays blocked until the handler returns; then its default
    // action ends the process with the status a parent expects.
    (void)std::signal(signalNumber, SIG_DFL);
    (void)std::raise(signalNumber);
}

// The cleanup signals blocked in this thread while it lives, so that the
// handler runs on another thread or, with one thread, once the file is
// armed.
class CleanupSignalsBlocked {
  public:
    CleanupSignalsBlocked() {
        const sigset_t set = CleanupSignals();
        (void)::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~CleanupSignalsBlocked() { (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    CleanupSignalsBlocked(const CleanupSignalsBlocked &) = delete;
    CleanupSignalsBlocked &operator=(const CleanupSignalsBlocked &) = delete;
    CleanupSignalsBlocked(CleanupSignalsBlocked &&) = delete;
    CleanupSignalsBlocked &operator=(CleanupSignalsBlocked &&) = delete;

  private:
    sigset_t previous_{};
};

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

// A new file in the folder open at folderFd, removed again unless Keep() is
// called after it was renamed into place. folderName is for messages.
class TempFile {
  public:
    TempFile(int folderFd, const std::string &folderName, mode_t mode) {
        for (int i = 0; i < kMaxPendingOutputs && slot_ == nullptr; ++i) {
            int expected = kFree;
            if (g_pending[i].state.compare_exchange_strong(expected, kTaken)) {
                slot_ = &g_pending[i];
            }
        }
        if (slot_ == nullptr) throw OutputError("too many outputs are being written at once");
        slot_->folder = folderFd;
        const CleanupSignalsBlocked blocked;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = RandomName();
            std::memcpy(slot_->name.data(), name.c_str(), name.size() + 1);
            // In this order, both sequentially consistent: either the
            // handler sees this thread creating and waits, or this thread
            // sees the handler at work and creates nothing.
            g_creating.fetch_add(1);
            if (g_dying.load() != 0) {
                g_creating.fetch_sub(1);
                for (;;)
                    (void)::pause();  // the handler ends the process
            }
            slot_->state.store(kArmed);
            fd_ = ::openat(folderFd, slot_->name.data(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            const int error = errno;
            if (fd_ < 0) slot_->state.store(kTaken);
            g_creating.fetch_sub(1);
            if (fd_ >= 0) return;
            if (error != EEXIST) {
                Release();
                Fail("cannot create a file in " + folderName, error);
            }
        }
        Release();
        throw OutputError("cannot create a file in " + folderName + ": every name tried exists");
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (slot_ != nullptr && slot_->state.load() == kArmed) {
            (void)::unlinkat(slot_->folder, slot_->name.data(), 0);
        }
        Release();
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    TempFile(TempFile &&) = delete;
    TempFile &operator=(TempFile &&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const char *name() const { return slot_->name.data(); }

    // Closes the file, reporting a failed close (the last chance to hear of
    // a write error on some file systems).
    void Close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) Fail("cannot write", errno);
    }
    // The file has its final name now: nothing to remove.
    void Keep() { slot_->state.store(kTaken); }

  private:
    void Release() {
        if (slot_ != nullptr) slot_->state.store(kFree);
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

// Moves from to to, both in the folder open at folderFd; without replace an
// existing to makes it fail with EEXIST. renameat2 does that atomically
// where the file system supports it.
int MoveIntoPlace(int folderFd, const char *from, const char *to, bool replace) {
    if (replace) return ::renameat(folderFd, from, folderFd, to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(folderFd, from, folderFd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    // A hard link fails when the name is taken; then drop the temporary name.
    if (::linkat(folderFd, from, folderFd, to, 0) != 0) return -1;
    (void)::unlinkat(folderFd, from, 0);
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
    const std::string name = where.filename().string();
    const bool existing = target.kind == Target::kRegular;

    // Everything below is relative to this descriptor, not to the folder's
    // name, which may come to mean another folder while the file is written.
    const FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0) Fail("cannot create a file in " + folder, errno);
    // A new file gets 0666 less the umask, as any program's output does.
    TempFile temp(folderFd.get(), folder, existing ? 0600 : 0666);
    if (existing) KeepOwnerAndMode(temp.fd(), target.info);
    WriteAll(temp.fd(), bytes);
    if (::fsync(temp.fd()) != 0) Fail("cannot flush the file to disk", errno);
    temp.Close();

    if (MoveIntoPlace(folderFd.get(), temp.name(), name.c_str(), existing) != 0) {
        const int error = errno;
        if (error == EEXIST) throw OutputError("already exists (use --force to replace it)");
        Fail("cannot rename the finished file into place", error);
    }
    temp.Keep();
    FlushFolder(folderFd.get());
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
    Target target;
    std::string name;  // the target's name in its folder
    std::optional<FileDescriptor> folderFd;
    std::unique_ptr<TempFile> temp;   // a regular file's; null when buffered
    std::vector<std::uint8_t> bytes;  // the buffered JPEG
    bool toStdout = false;
};

OutputFile::OutputFile(const std::string &path, bool replace) : state_(new State) {
    std::unique_ptr<State> state(state_);
    state->toStdout = path == "-";
    if (!state->toStdout) {
        state->target = Resolve(path, replace);
        if (state->target.kind != Target::kStream) {
            namespace fs = std::filesystem;
            const fs::path where(state->target.path);
            const std::string folder = where.has_parent_path() ? where.parent_path().string() : ".";
            state->name = where.filename().string();
            // Everything below is relative to this descriptor, as in
            // ReplaceByRename.
            state->folderFd.emplace(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (state->folderFd->get() < 0) Fail("cannot create a file in " + folder, errno);
            const bool existing = state->target.kind == Target::kRegular;
            // A new file gets 0666 less the umask, as any program's output does.
            state->temp =
                std::make_unique<TempFile>(state->folderFd->get(), folder, existing ? 0600 : 0666);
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
        WriteThrough(s.target, s.bytes);
        return;
    }
    TempFile &temp = *s.temp;
    if (::fsync(temp.fd()) != 0) Fail("cannot flush the file to disk", errno);
    temp.Close();
    const bool existing = s.target.kind == Target::kRegular;
    if (MoveIntoPlace(s.folderFd->get(), temp.name(), s.name.c_str(), existing) != 0) {
        const int error = errno;
        if (error == EEXIST) throw OutputError("already exists (use --force to replace it)");
        Fail("cannot rename the finished file into place", error);
    }
    temp.Keep();
    FlushFolder(s.folderFd->get());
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
        case Target::kNew:
            ReplaceByRename(target, bytes);
            return;
    }
}

void WriteStandardOutput(std::span<const std::uint8_t> bytes) {
    WriteAll(STDOUT_FILENO, bytes);
}

OutputKind KindOfOutput(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return OutputKind::kNew;
    if (S_ISREG(info.st_mode)) return OutputKind::kRegular;
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) return OutputKind::kStream;
    return OutputKind::kOther;
}

bool OpenStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number: this one, since those below are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) return false;
    }
    return true;
}

void InstallOutputSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    action.sa_mask = CleanupSignals();
    for (const int signalNumber : kCleanupSignals) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;  // nohup and the like
        (void)::sigaction(signalNumber, &action, nullptr);
    }
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace rjtool
