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
 *   RJ_FAULT_RENAME_FROM=A      the first fsync() first renames A to B (a
 *   RJ_FAULT_RENAME_TO=B        folder moved while its file is written).
 *   RJ_FAULT_WRITE_ERROR=1      the first write() to a regular file past
 *                               descriptor 2 writes half of what it was given,
 *                               and the next write() to it fails with EIO.
 *   RJ_FAULT_SLOW_LOW_FSYNC=MS  fsync() of descriptor 0, 1 or 2 first sleeps
 *                               MS milliseconds, so a file that took one of
 *                               those numbers stays open for a while.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int g_fsyncDone;
static int g_resizeDone;
static int g_writeFaultFd = -1;

int fsync(int fd) {
    int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char *slowText = getenv("RJ_FAULT_SLOW_LOW_FSYNC");
    if (slowText != NULL && fd <= 2) {
        const long ms = atol(slowText);
        const struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&wait, NULL);
    }
    const char *signalText = getenv("RJ_FAULT_SIGNAL_AT_FSYNC");
    const char *from = getenv("RJ_FAULT_RENAME_FROM");
    const char *to = getenv("RJ_FAULT_RENAME_TO");
    if ((signalText != NULL || from != NULL) &&
        !__atomic_exchange_n(&g_fsyncDone, 1, __ATOMIC_SEQ_CST)) {
        if (from != NULL && to != NULL && rename(from, to) != 0) abort();
        if (signalText != NULL) kill(getpid(), atoi(signalText));
    }
    return next(fd);
}

ssize_t write(int fd, const void *buffer, size_t size) {
    ssize_t (*next)(int, const void *, size_t) =
        (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (getenv("RJ_FAULT_WRITE_ERROR") != NULL && fd > 2 && size > 1) {
        if (__atomic_load_n(&g_writeFaultFd, __ATOMIC_SEQ_CST) == fd) {
            errno = EIO;
            return -1;
        }
        struct stat info;
        int expected = -1;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            __atomic_compare_exchange_n(&g_writeFaultFd, &expected, fd, 0, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
            return next(fd, buffer, size / 2);
        }
    }
    return next(fd, buffer, size);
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
