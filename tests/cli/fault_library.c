/*
 * Faults at exact moments, for the command's tests: preloaded into the real
 * command (LD_PRELOAD), it wraps two libc calls and otherwise passes them on.
 *
 *   RJ_FAULT_SIGNAL_AT_FSYNC=N  the first fsync() sends signal N to the whole
 *                               process first: the temporary output exists
 *                               and is complete, the rename has not happened.
 *   RJ_FAULT_RESIZE_PATH=P      the first read() or pread() from the file P cuts
 *   RJ_FAULT_RESIZE=shrink|grow the file to half its size, or appends 4096
 *                               bytes to it, as a writer still busy with it
 *                               or a shared folder would.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int g_fsyncDone;
static int g_resizeDone;

int fsync(int fd) {
    int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char *signalText = getenv("RJ_FAULT_SIGNAL_AT_FSYNC");
    if (signalText != NULL && !__atomic_exchange_n(&g_fsyncDone, 1, __ATOMIC_SEQ_CST)) {
        kill(getpid(), atoi(signalText));
    }
    return next(fd);
}

static int IsFile(int fd, const char *path) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    return strcmp(target, path) == 0;
}

static void Resize(const char *path, const char *how) {
    struct stat info;
    if (stat(path, &info) != 0) return;
    if (strcmp(how, "shrink") == 0) {
        if (truncate(path, info.st_size / 2) != 0) abort();
        return;
    }
    const int fd = open(path, O_WRONLY | O_APPEND);
    if (fd < 0) abort();
    static const char kMore[4096];
    if (write(fd, kMore, sizeof kMore) != (ssize_t)sizeof kMore) abort();
    close(fd);
}

ssize_t read(int fd, void *buffer, size_t size) {
    ssize_t (*next)(int, void *, size_t) =
        (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    const char *path = getenv("RJ_FAULT_RESIZE_PATH");
    const char *how = getenv("RJ_FAULT_RESIZE");
    if (path != NULL && how != NULL && !g_resizeDone && IsFile(fd, path)) {
        g_resizeDone = 1;
        Resize(path, how);
    }
    return next(fd, buffer, size);
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset) {
    ssize_t (*next)(int, void *, size_t, off_t) =
        (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    const char *path = getenv("RJ_FAULT_RESIZE_PATH");
    const char *how = getenv("RJ_FAULT_RESIZE");
    if (path != NULL && how != NULL && !g_resizeDone && IsFile(fd, path)) {
        g_resizeDone = 1;
        Resize(path, how);
    }
    return next(fd, buffer, size, offset);
}
