// An open descriptor closed when it goes out of scope, shared by the readers
// and the output writer so both close on every path, exceptions included.
#pragma once

#include <unistd.h>

namespace rjtool {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&) = delete;
    FileDescriptor &operator=(FileDescriptor &&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Closes now and returns close's result, which a writer must check: a
    // delayed write error can surface only here.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

  private:
    int fd_;
};

}  // namespace rjtool
