// Temporary file in the target folder, then rename: a reader of the output
// path sees either the old file, nothing, or the complete new one.

#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace rjtool {
namespace {

// The temporary file being written, for the signal handler to remove. A
// signal handler can reach nothing but globals.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
char g_pendingPath[4096];
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile std::sig_atomic_t g_pending = 0;

extern "C" void RemovePendingAndDie(int signalNumber) {
    if (g_pending != 0) ::unlink(g_pendingPath);
    (void)std::signal(signalNumber, SIG_DFL);
    (void)std::raise(signalNumber);
}

void InstallCleanupHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = RemovePendingAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

std::string Reason(const std::string &what, int error) {
    return what + ": " + std::strerror(error);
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

}  // namespace

void WriteFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes,
                         bool replace) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A hidden name beside the target, so that the rename stays within one
    // file system.
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    const std::string pattern = (folder / hidden).string();
    if (pattern.size() >= sizeof g_pendingPath) throw OutputError("the output path is too long");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    InstallCleanupHandlers();
    // Block the cleanup signals while the name is published to the handler.
    sigset_t block;
    sigset_t previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &block, &previous);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    const int openError = errno;
    if (fd >= 0) {
        std::memcpy(g_pendingPath, name.data(), name.size());
        g_pending = 1;
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        throw OutputError(Reason("cannot create a file in " + folder.string(), openError));
    }

    auto fail = [&](const std::string &what, int error) {
        ::close(fd);
        ::unlink(name.data());
        g_pending = 0;
        throw OutputError(Reason(what, error));
    };

    // mkstemp makes the file private; give it the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) fail("cannot set the file mode", errno);

    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(std::string("cannot write ") + name.data(), n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(name.data());
        g_pending = 0;
        throw OutputError(Reason("cannot write " + std::string(name.data()), error));
    }
    if (MoveIntoPlace(name.data(), path.c_str(), replace) != 0) {
        const int error = errno;
        ::unlink(name.data());
        g_pending = 0;
        if (error == EEXIST) throw OutputError("already exists (use --force to replace it)");
        throw OutputError(Reason("cannot rename the finished file into place", error));
    }
    g_pending = 0;
}

}  // namespace rjtool
