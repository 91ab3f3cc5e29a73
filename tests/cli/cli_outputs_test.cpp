// What the command does to what is already at its output path, and what is
// left when it is interrupted or hits a limit: regular files replaced only
// by rename with their mode and owner kept, hard links kept, FIFOs and
// devices written where they are, symbolic links never replaced, and no
// temporary file left behind by any failure or catchable signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

namespace fs = std::filesystem;

constexpr int kExitOutput = 4;
const Bytes kOld = {'o', 'l', 'd'};

Bytes Jpeg() {
    return EncodeDirect(ColourPicture(9, 5));
}

struct stat Lstat(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Reads a FIFO to its end on a thread, as the other end of a pipeline does.
// It holds a writing end of its own until Finish, so that it sees the end
// of the data only after the command ran, and never waits for ever: not
// even when the command does not open the FIFO, or renames a file over it.
class FifoReader {
  public:
    explicit FifoReader(const std::string &path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)),
          keep_(::open(path.c_str(), O_WRONLY | O_NONBLOCK)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(keep_, 0);
        (void)::fcntl(fd_, F_SETFL, 0);
        thread_ = std::thread([this] {
            std::uint8_t buffer[4096];
            for (ssize_t n = ::read(fd_, buffer, sizeof buffer); n > 0;
                 n = ::read(fd_, buffer, sizeof buffer)) {
                got_.insert(got_.end(), buffer, buffer + n);
            }
        });
    }
    Bytes Finish() {
        if (keep_ >= 0) ::close(keep_);
        keep_ = -1;
        if (thread_.joinable()) thread_.join();
        return got_;
    }
    FifoReader(const FifoReader &) = delete;
    FifoReader &operator=(const FifoReader &) = delete;
    FifoReader(FifoReader &&) = delete;
    FifoReader &operator=(FifoReader &&) = delete;
    ~FifoReader() {
        (void)Finish();
        ::close(fd_);
    }

  private:
    int fd_;
    int keep_;
    Bytes got_;
    std::thread thread_;
};

// A character device like /dev/null to write to. As root, a private node of
// the same device, so that a command that wrongly replaced it would not
// destroy the system's /dev/null; other users cannot replace that one.
std::string NullDevice(const ScratchDir &dir) {
    if (::geteuid() != 0) return "/dev/null";
    std::string path = dir / "null";
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return "";
    return path;
}

// -- What is at the output path, and what must be there afterwards.
struct TargetCase {
    std::string name;
    bool force;
    // Makes what is at the output path; returns the -o argument.
    std::function<std::string(const ScratchDir &)> setup;
    int exitCode;
    std::string says;  // in the message; empty for success
    // Checks the folder afterwards (the input a.bmp is always there too).
    std::function<void(const ScratchDir &)> check;
};

void PrintTo(const TargetCase &c, std::ostream *out) {
    *out << c.name;
}

std::vector<TargetCase> TargetCases() {
    auto oldFile = [](const ScratchDir &d) {
        WriteFile(d / "old.jpg", kOld);
        return d / "old.jpg";
    };
    auto linkToOld = [](const ScratchDir &d) {
        WriteFile(d / "old.jpg", kOld);
        fs::create_symlink("old.jpg", d / "link.jpg");
        return d / "link.jpg";
    };
    auto linkAndOldUnchanged = [](const ScratchDir &d) {
        EXPECT_EQ(fs::read_symlink(d / "link.jpg"), "old.jpg");
        EXPECT_EQ(ReadFile(d / "old.jpg"), kOld);
        EXPECT_EQ(d.List(), (std::vector<std::string>{"a.bmp", "link.jpg", "old.jpg"}));
    };
    auto onlyInput = [](const ScratchDir &d) {
        EXPECT_EQ(d.List(), std::vector<std::string>{"a.bmp"});
    };
    return {
        {"ExistingFileKeptWithoutForce", false, oldFile, kExitOutput, "already exists",
         [](const ScratchDir &d) { EXPECT_EQ(ReadFile(d / "old.jpg"), kOld); }},
        {"SymlinkRefusedWithoutForce", false, linkToOld, kExitOutput, "is a symbolic link",
         linkAndOldUnchanged},
        {"SymlinkForcedReplacesItsTarget", true, linkToOld, 0, "",
         [](const ScratchDir &d) {
             EXPECT_TRUE(S_ISLNK(Lstat(d / "link.jpg").st_mode));
             EXPECT_EQ(fs::read_symlink(d / "link.jpg"), "old.jpg");
             EXPECT_EQ(ReadFile(d / "old.jpg"), Jpeg());
             EXPECT_EQ(d.List(), (std::vector<std::string>{"a.bmp", "link.jpg", "old.jpg"}));
         }},
        {"SymlinkIntoAnotherFolderForced", true,
         [](const ScratchDir &d) {
             fs::create_directory(d / "far");
             WriteFile(d / "far/old.jpg", kOld);
             fs::create_symlink(d / "far/old.jpg", d / "link.jpg");
             return d / "link.jpg";
         },
         0, "",
         [](const ScratchDir &d) {
             EXPECT_EQ(ReadFile(d / "far/old.jpg"), Jpeg());
             EXPECT_TRUE(S_ISLNK(Lstat(d / "link.jpg").st_mode));
             EXPECT_EQ(d.List(), (std::vector<std::string>{"a.bmp", "far", "link.jpg"}));
             std::vector<std::string> far;
             for (const auto &e : fs::directory_iterator(d / "far"))
                 far.push_back(e.path().filename().string());
             EXPECT_EQ(far, std::vector<std::string>{"old.jpg"});
         }},
        {"DanglingSymlinkNotWrittenThrough", true,
         [](const ScratchDir &d) {
             fs::create_symlink("missing.jpg", d / "link.jpg");
             return d / "link.jpg";
         },
         kExitOutput, "does not exist",
         [](const ScratchDir &d) {
             EXPECT_EQ(d.List(), (std::vector<std::string>{"a.bmp", "link.jpg"}));
         }},
        {"Directory", true,
         [](const ScratchDir &d) {
             fs::create_directory(d / "out.jpg");
             return d / "out.jpg";
         },
         kExitOutput, "is a directory",
         [](const ScratchDir &d) { EXPECT_TRUE(fs::is_directory(d / "out.jpg")); }},
        {"Socket", true,
         [](const ScratchDir &d) {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::string path = d / "out.jpg";
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
             ::close(s);
             return path;
         },
         kExitOutput, "is a socket",
         [](const ScratchDir &d) {
             EXPECT_TRUE(S_ISSOCK(Lstat(d / "out.jpg").st_mode));
             EXPECT_EQ(d.List(), (std::vector<std::string>{"a.bmp", "out.jpg"}));
         }},
        {"SymlinkLoopInThePath", true,
         [](const ScratchDir &d) {
             fs::create_symlink("loop", d / "loop");
             return d / "loop/out.jpg";
         },
         kExitOutput, "Too many levels of symbolic links",
         [](const ScratchDir &d) {
             EXPECT_EQ(d.List(), (std::vector<std::string>{"a.bmp", "loop"}));
         }},
        {"NameLongerThanTheFileSystemTakes", true,
         [](const ScratchDir &d) { return d / Repeat('n', 256); }, kExitOutput,
         "File name too long", onlyInput},
        {"ParentIsAFile", true, [](const ScratchDir &d) { return d / "a.bmp/out.jpg"; },
         kExitOutput, "Not a directory", onlyInput},
        {"MissingFolder", true, [](const ScratchDir &d) { return d / "none/out.jpg"; }, kExitOutput,
         "cannot create a file in", onlyInput},
        {"LongestNameWorks", false, [](const ScratchDir &d) { return d / Repeat('n', 255); }, 0, "",
         [](const ScratchDir &d) {
             EXPECT_EQ(ReadFile(d / Repeat('n', 255)), Jpeg());
             EXPECT_EQ(d.List(), (std::vector<std::string>{"a.bmp", Repeat('n', 255)}));
         }},
        {"DashPathIsAFileNamedDash", false, [](const ScratchDir &d) { return d / "-"; }, 0, "",
         [](const ScratchDir &d) {
             EXPECT_EQ(ReadFile(d / "-"), Jpeg());
             EXPECT_EQ(d.List(), (std::vector<std::string>{"-", "a.bmp"}));
         }},
    };
}

class OutputTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OutputTargets, AreWrittenOrRefusedAndNothingIsLost) {
    const TargetCase &c = GetParam();
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    const std::string output = c.setup(dir);
    std::vector<std::string> args;
    if (c.force) args.emplace_back("-f");
    args.insert(args.end(), {"-o", output, dir / "a.bmp"});
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.says.empty()) {
        EXPECT_EQ(run.err, "") << run.err;
    } else {
        EXPECT_NE(run.err.find("rasterjpeg: " + output + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(Command, OutputTargets, ::testing::ValuesIn(TargetCases()),
                         [](const auto &c) { return c.param.name; });

// A FIFO (directly or through a link) and a character device are written as
// they are, with or without --force: replacing them would destroy them.
TEST(OutputStreams, FifosAndDevicesAreWrittenThrough) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "no --force");
        const ScratchDir dir;
        WriteFile(dir / "a.bmp", ColourBmp(9, 5));
        ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
        FifoReader reader(dir / "pipe");
        std::vector<std::string> args{"-o", dir / "pipe", dir / "a.bmp"};
        if (force) args.insert(args.begin(), "-f");
        RunResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(reader.Finish(), Jpeg());
        EXPECT_TRUE(S_ISFIFO(Lstat(dir / "pipe").st_mode));

        const std::string null = NullDevice(dir);
        if (null.empty()) continue;  // no device nodes here
        args = {"-o", null, dir / "a.bmp"};
        if (force) args.insert(args.begin(), "-f");
        run = RunTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const struct stat device = Lstat(null);
        EXPECT_TRUE(S_ISCHR(device.st_mode));
        EXPECT_EQ(device.st_rdev, makedev(1, 3));
        std::vector<std::string> left = dir.List();
        left.erase(std::remove(left.begin(), left.end(), "null"), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"a.bmp", "pipe"}));
    }

    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", dir / "link");
    FifoReader reader(dir / "pipe");
    const RunResult run = RunTool({"-f", "-o", dir / "link", dir / "a.bmp"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(reader.Finish(), Jpeg());
    EXPECT_TRUE(S_ISLNK(Lstat(dir / "link").st_mode));
    EXPECT_TRUE(S_ISFIFO(Lstat(dir / "pipe").st_mode));
}

// A link to standard output, as /dev/stdout is, stays a link whatever
// standard output is (a private one: a command that replaced links would
// otherwise break the system's /dev/stdout when run as root).
TEST(OutputStreams, ALinkToStandardOutputIsWrittenThroughNotReplaced) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    fs::create_symlink("/proc/self/fd/1", dir / "stdout");
    for (const char *script : {"\"$RJ\" -f -o stdout a.bmp | cat > piped.jpg",
                               "\"$RJ\" -f -o stdout a.bmp > redirected.jpg"}) {
        const RunResult run = RunShell(dir.path().string(), script);
        EXPECT_EQ(run.exitCode, 0) << script << run.err;
    }
    EXPECT_EQ(ReadFile(dir / "piped.jpg"), Jpeg());
    EXPECT_EQ(ReadFile(dir / "redirected.jpg"), Jpeg());
    EXPECT_EQ(fs::read_symlink(dir / "stdout"), "/proc/self/fd/1");
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"a.bmp", "piped.jpg", "redirected.jpg", "stdout"}));
}

// A block device is refused even with --force: writing over it would
// destroy a disk.
TEST(OutputStreams, BlockDevicesAreRefused) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    if (::mknod((dir / "disk").c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const RunResult run = RunTool({"-f", "-o", dir / "disk", dir / "a.bmp"});
    EXPECT_EQ(run.exitCode, kExitOutput);
    EXPECT_NE(run.err.find("is a block device"), std::string::npos) << run.err;
    EXPECT_TRUE(S_ISBLK(Lstat(dir / "disk").st_mode));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "disk"}));
}

TEST(OutputReplacement, KeepsTheModeOfTheReplacedFile) {
    for (const mode_t mode : {0600, 0640, 0755, 0444, 02750}) {
        SCOPED_TRACE(mode);
        const ScratchDir dir;
        WriteFile(dir / "a.bmp", ColourBmp(9, 5));
        WriteFile(dir / "a.jpg", kOld);
        ASSERT_EQ(::chmod((dir / "a.jpg").c_str(), mode), 0);
        const RunResult run = RunTool({"-f", dir / "a.bmp"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadFile(dir / "a.jpg"), Jpeg());
        EXPECT_EQ(Lstat(dir / "a.jpg").st_mode & 07777, mode);
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "a.jpg"}));
    }
}

TEST(OutputReplacement, KeepsTheOwnerWherePermitted) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    WriteFile(dir / "a.jpg", kOld);
    ASSERT_EQ(::chown((dir / "a.jpg").c_str(), 65534, 65534), 0);
    const RunResult run = RunTool({"-f", dir / "a.bmp"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const struct stat info = Lstat(dir / "a.jpg");
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(ReadFile(dir / "a.jpg"), Jpeg());
}

TEST(OutputReplacement, NewFilesFollowTheUmask) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    const RunResult run = RunShell(dir.path().string(), "umask 027 && \"$RJ\" a.bmp");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Lstat(dir / "a.jpg").st_mode & 07777, 0640u);
}

// A hard-linked file is replaced by rename like any other file: the name
// written gets the new JPEG and a new inode, the other links keep the old
// file whole. (Rewriting the shared file in place would leave a mix of old
// and new bytes after a failure or a signal half way through.)
TEST(OutputReplacement, HardLinkedFileIsReplacedAndItsOtherLinksKeepTheOldOne) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    WriteFile(dir / "a.jpg", Bytes(5000, 'x'));
    fs::create_hard_link(dir / "a.jpg", dir / "other.jpg");
    const ino_t inode = Lstat(dir / "a.jpg").st_ino;
    const RunResult run = RunTool({"-f", dir / "a.bmp"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "a.jpg"), Jpeg());
    EXPECT_EQ(ReadFile(dir / "other.jpg"), Bytes(5000, 'x'));
    EXPECT_NE(Lstat(dir / "a.jpg").st_ino, inode);
    EXPECT_EQ(Lstat(dir / "a.jpg").st_nlink, 1u);
    EXPECT_EQ(Lstat(dir / "other.jpg").st_nlink, 1u);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "a.jpg", "other.jpg"}));
}

// -- Interrupted and limited writes: the old file stays, no temporary file.

// Inputs in0.bmp ... whose outputs in0.jpg ... exist (and have a second
// name, link-in0.jpg, when hardLinked), for runs that are interrupted or
// fail: afterwards each output must be the old file or the new JPEG, each
// second name the old file, and no temporary file may be left.
std::vector<std::string> InterruptedBatch(const ScratchDir &dir, int count, bool hardLinked) {
    std::vector<std::string> inputs;
    for (int i = 0; i < count; ++i) {
        const std::string name = "in" + std::to_string(i);
        WriteFile(dir / (name + ".bmp"), ColourBmp(9, 5));
        WriteFile(dir / (name + ".jpg"), kOld);
        if (hardLinked)
            fs::create_hard_link(dir / (name + ".jpg"), dir / ("link-" + name + ".jpg"));
        inputs.push_back(dir / (name + ".bmp"));
    }
    return inputs;
}

// Returns how many outputs hold the new JPEG.
int ExpectOldOrNewAndNoTemporary(const ScratchDir &dir, int count, bool hardLinked) {
    int written = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = "in" + std::to_string(i);
        const Bytes now = ReadFile(dir / (name + ".jpg"));
        EXPECT_TRUE(now == kOld || now == Jpeg()) << name << ": " << now.size() << " bytes";
        written += now == Jpeg() ? 1 : 0;
        if (hardLinked) {
            EXPECT_EQ(ReadFile(dir / ("link-" + name + ".jpg")), kOld) << name;
        }
    }
    EXPECT_EQ(dir.List().size(), static_cast<std::size_t>(count * (hardLinked ? 3 : 2)))
        << ::testing::PrintToString(dir.List());
    return written;
}

struct SignalCase {
    int signal;
    bool ignoredByParent;
    int jobs;
};

class FatalSignals : public ::testing::TestWithParam<SignalCase> {};

// The signal comes at the first fsync: one temporary file is complete, and
// with several jobs others are being created, written or renamed.
TEST_P(FatalSignals, RemoveTheTemporaryFiles) {
    const SignalCase c = GetParam();
    const ScratchDir dir;
    const int count = c.jobs == 1 ? 1 : 3 * c.jobs;
    RunOptions options{.environment = {"RJ_FAULT_SIGNAL_AT_FSYNC=" + std::to_string(c.signal)},
                       .preloadFaults = true};
    options.args = {"-f", "-j", std::to_string(c.jobs)};
    for (const std::string &input : InterruptedBatch(dir, count, false))
        options.args.push_back(input);
    if (c.ignoredByParent) options.ignoredSignals = {c.signal};
    const RunResult run = RunTool(options);
    const int written = ExpectOldOrNewAndNoTemporary(dir, count, false);
    if (c.ignoredByParent) {
        // Left ignored, as the parent (nohup, say) asked: the JPEGs are written.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(written, count);
    } else {
        EXPECT_EQ(run.exitCode, KilledBy(c.signal)) << run.err;
        EXPECT_LT(written, count);
    }
}

std::vector<SignalCase> SignalCases() {
    std::vector<SignalCase> cases;
    for (const int jobs : {1, 4}) {
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                            SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT}) {
            cases.push_back({s, false, jobs});
        }
        cases.push_back({SIGHUP, true, jobs});
        cases.push_back({SIGTERM, true, jobs});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Command, FatalSignals, ::testing::ValuesIn(SignalCases()),
                         [](const auto &c) {
                             return std::string(sigabbrev_np(c.param.signal)) +
                                    (c.param.ignoredByParent ? "IgnoredByParent" : "") + "Jobs" +
                                    std::to_string(c.param.jobs);
                         });

// Signals at arbitrary moments of a batch of tiny images, where several
// jobs create, write and rename files all the time: no temporary file may
// survive any of them.
TEST(FatalSignalsAtRandomMoments, LeaveNoTemporaryFile) {
    const ScratchDir in;
    std::vector<std::string> inputs;
    for (int i = 0; i < 150; ++i) {
        inputs.push_back(in / (std::to_string(100 + i) + ".bmp"));
        WriteFile(inputs.back(), ColourBmp(8, 8));
    }
    const Bytes jpeg = EncodeDirect(ColourPicture(8, 8));
    std::mt19937 random(7);
    for (const int jobs : {1, 4}) {
        for (int round = 0; round < 20; ++round) {
            const ScratchDir out;
            const int signals[] = {SIGTERM, SIGINT, SIGHUP};
            RunOptions options{.signalAfterMs = 2 + static_cast<int>(random() % 40),
                               .signalToSend = signals[round % 3]};
            options.args = {"-j", std::to_string(jobs), "-d", out.path().string()};
            options.args.insert(options.args.end(), inputs.begin(), inputs.end());
            const RunResult run = RunTool(options);
            for (const std::string &name : out.List()) {
                EXPECT_EQ(name.rfind(".rasterjpeg-", 0), std::string::npos)
                    << "-j " << jobs << ", signal " << options.signalToSend << " after "
                    << options.signalAfterMs << " ms (exit " << run.exitCode << ")";
                // Whatever has its final name is complete.
                if (name.rfind(".rasterjpeg-", 0) != 0) {
                    EXPECT_EQ(ReadFile(out / name), jpeg) << name;
                }
            }
        }
    }
}

// A write error half way through a JPEG (injected at the first write of a
// regular file) leaves the old file, every other name of it, and no
// temporary file, whether one job runs or several.
TEST(OutputErrors, AWriteErrorLeavesTheOldFileWhole) {
    for (const int jobs : {1, 4}) {
        for (const bool hardLinked : {false, true}) {
            SCOPED_TRACE("-j " + std::to_string(jobs) + (hardLinked ? ", hard-linked" : ""));
            const ScratchDir dir;
            const int count = jobs == 1 ? 1 : 3 * jobs;
            RunOptions options{.environment = {"RJ_FAULT_WRITE_ERROR=1"}, .preloadFaults = true};
            options.args = {"-f", "-j", std::to_string(jobs)};
            for (const std::string &input : InterruptedBatch(dir, count, hardLinked))
                options.args.push_back(input);
            const RunResult run = RunTool(options);
            EXPECT_EQ(run.exitCode, kExitOutput) << run.err;
            EXPECT_NE(run.err.find("cannot write: Input/output error"), std::string::npos)
                << run.err;
            EXPECT_LT(ExpectOldOrNewAndNoTemporary(dir, count, hardLinked), count);
        }
    }
}

// The output folder renamed while its JPEG is being written (at the fsync):
// the JPEG still lands in it, under its new name, and a signal at that
// moment leaves no temporary file in it.
TEST(OutputFolderRenamed, GetsTheJpegOrNothing) {
    for (const bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "SIGTERM" : "no signal");
        const ScratchDir dir;
        WriteFile(dir / "a.bmp", ColourBmp(9, 5));
        fs::create_directory(dir / "out");
        RunOptions options{.args = {"-d", dir / "out", dir / "a.bmp"},
                           .environment = {"RJ_FAULT_RENAME_FROM=" + dir / "out",
                                           "RJ_FAULT_RENAME_TO=" + dir / "moved"},
                           .preloadFaults = true};
        if (signalled) options.environment.push_back("RJ_FAULT_SIGNAL_AT_FSYNC=15");
        const RunResult run = RunTool(options);
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "moved"}));
        std::vector<std::string> moved;
        for (const auto &e : fs::directory_iterator(dir / "moved"))
            moved.push_back(e.path().filename().string());
        if (signalled) {
            EXPECT_EQ(run.exitCode, KilledBy(SIGTERM)) << run.err;
            EXPECT_EQ(moved, std::vector<std::string>{});
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(moved, std::vector<std::string>{"a.jpg"});
            EXPECT_EQ(ReadFile(dir / "moved/a.jpg"), Jpeg());
        }
    }
}

// Standard output or error closed by the parent: the outputs opened later
// must not take descriptor 1 or 2, or the verbose lines and messages
// printed while another job writes its JPEG would go into that JPEG. Each
// fsync of descriptors 0-2 is slowed, so that such a file stays open while
// the main thread prints; which job gets the number is a race, hence the
// rounds.
TEST(ClosedStandardDescriptors, NeverLetMessagesIntoAnOutput) {
    for (const int closed : {1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        const ScratchDir dir;
        std::vector<std::string> args{"-v", "-j", "3"};
        // With stderr closed the first input fails, for a message there.
        WriteFile(dir / "in0.bmp", closed == 2 ? Bytes{'B', 'M', 1} : ColourBmp(9, 5));
        for (int i = 0; i < 5; ++i) {
            if (i > 0) WriteFile(dir / ("in" + std::to_string(i) + ".bmp"), ColourBmp(9, 5));
            args.push_back(dir / ("in" + std::to_string(i) + ".bmp"));
        }
        for (int round = 0; round < 6; ++round) {
            const RunResult run = RunTool(RunOptions{.args = args,
                                                     .environment = {"RJ_FAULT_SLOW_LOW_FSYNC=300"},
                                                     .preloadFaults = true,
                                                     .closedDescriptors = {closed}});
            EXPECT_EQ(run.exitCode, closed == 2 ? 1 : 0);
            for (int i = closed == 2 ? 1 : 0; i < 5; ++i) {
                const std::string output = dir / ("in" + std::to_string(i) + ".jpg");
                EXPECT_EQ(ReadFile(output), Jpeg()) << "round " << round << ", " << output;
                fs::remove(output);
            }
        }
    }
}

// Past a file-size limit the write fails with a message (SIGXFSZ is
// ignored), and the file that was there is untouched, both when it is
// replaced by rename and when a hard-linked one is rewritten in place.
TEST(OutputLimits, FileSizeLimitIsAnErrorNotASignal) {
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "hard-linked" : "single name");
        const ScratchDir dir;
        WriteFile(dir / "a.bmp", ColourBmp(9, 5));
        WriteFile(dir / "a.jpg", kOld);
        if (hardLinked) fs::create_hard_link(dir / "a.jpg", dir / "b.jpg");
        // Below the JPEG's headers alone, above the message (the limit holds
        // for the file that captures standard error too).
        const RunResult run =
            RunTool(RunOptions{.args = {"-f", dir / "a.bmp"}, .fileSizeLimit = 400});
        ASSERT_GT(Jpeg().size(), 400u);
        EXPECT_EQ(run.exitCode, kExitOutput) << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(dir / "a.jpg"), kOld);
        EXPECT_EQ(dir.List(), hardLinked ? (std::vector<std::string>{"a.bmp", "a.jpg", "b.jpg"})
                                         : (std::vector<std::string>{"a.bmp", "a.jpg"}));
    }
}

}  // namespace
}  // namespace rjtooltest
