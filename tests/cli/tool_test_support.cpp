/*
 * Runs the built command, or another program, in a child process and hands back its exit code,
 * stdout and stderr; it also makes pictures, PNG files and folders for the tests. RunProgram
 * spawns plainly and waits without a time limit. RunTool with RunOptions and RunShell go through
 * RunChild, which prepares arguments and environment, forks into ExecChild for redirection, limits
 * and signals, and enforces a timeout. Both ways capture output in files of a temporary
 * ScratchDir, read after the child has ended. RJ_PROGRAM_RUNNER, empty when the command runs
 * natively, goes before the command.
 */
#include "tool_test_support.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "image_files.h"
#include "rasterjpeg.h"

namespace rjtooltest {

// Calls the library directly, with no file or command between. It does so twice with the same
// parameters: the measuring pass leaves the needed size in dstSize, and the encoding pass fills
// the buffer made from it.
Bytes EncodeDirect(const Picture &picture, unsigned quality, unsigned subsampling) {
    const std::uint32_t bpp = picture.grey ? 8 : 24;
    // Rounds a row up to a multiple of four bytes: 5 grey pixels are 40 bits, and (40 + 31) / 32 *
    // 4 = 8 bytes. The raster starts zeroed, so the padding has a fixed value.
    const std::uint32_t stride = (picture.width * bpp + 31) / 32 * 4;
    Bytes raster(std::size_t{stride} * picture.height, 0);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        // The raster is stored bottom row first, so picture row 0 goes to the last stride.
        std::uint8_t *row = raster.data() + std::size_t{picture.height - 1 - y} * stride;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const Rgb c = picture.at(x, y);
            if (picture.grey) {
                row[x] = c.g;
            } else {
                row[3 * x] = c.r;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.b;
            }
        }
    }
    JpegEncodeParam p{};
    p.srcData = raster.data();
    p.srcSize = static_cast<std::uint32_t>(raster.size());
    p.width = picture.width;
    p.height = picture.height;
    p.bitsPerPixel = static_cast<std::uint16_t>(bpp);
    p.quality = static_cast<std::uint8_t>(quality);
    p.subsampling = static_cast<std::uint8_t>(subsampling);
    p.colorOrder = JPEG_COLOR_RGB;
    if (Jpeg_EncodeStart(&p, JPEG_MODE_MEASURE) != 0) throw std::runtime_error("measure failed");
    Bytes jpeg(p.dstSize);
    p.dstData = jpeg.data();
    if (Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE) != 0) throw std::runtime_error("encode failed");
    jpeg.resize(p.dstSize);
    return jpeg;
}

ScratchDir::ScratchDir() {
    // mkdtemp writes the chosen letters over the six X's, so it needs a string it can change. The
    // folder is new, so tests running at once do not share one.
    std::string pattern = (std::filesystem::temp_directory_path() / "rjtool-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code form reports a failure without throwing, as a destructor must; a folder that
    // cannot be removed is left.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::List() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator's order is unspecified, and tests compare this list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
// Unlike ReadFile, this gives an empty string for a missing file, so a child that ended before
// making its output file still yields a result.
std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

// Output goes to files and not pipes, so a child that prints much cannot block while the parent
// waits for it to end.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args) {
    const ScratchDir capture;
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads stdin meets the end at once instead of waiting for input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    // A cross build's programs run through the emulator that runs the tests.
    std::vector<std::string> argvStrings{RJ_PROGRAM_RUNNER};
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    // These pointers lead into argvStrings, which must not change from here on. The array ends
    // with a null pointer, as exec demands.
    std::vector<char *> argv;
    argv.reserve(argvStrings.size() + 1);
    for (std::string &s : argvStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    RunResult result;
    // Follows the shell's convention: a child killed by signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

RunResult RunTool(const std::vector<std::string> &args) {
    return RunProgram(RJ_CLI_PATH, args);
}

namespace {

// Everything the child needs, built before fork: after it only
// async-signal-safe calls are made.
struct ChildPlan {
    std::vector<std::string> argStrings;
    std::vector<char *> argv;
    std::vector<std::string> envStrings;
    std::vector<char *> envp;
};

// Runs in the forked child and does not return: 126 means the set-up failed, 127 that the command
// could not be started. It leaves by _exit, so the parent's exit handlers and copied stdio buffers
// are not run or flushed a second time.
[[noreturn]] void ExecChild(const RunOptions &options, ChildPlan &plan, const std::string &outPath,
                            const std::string &errPath) {
    const int in = ::open(options.stdinPath.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // If a standard descriptor was closed in the parent, open may have returned 0, 1 or 2 itself,
    // and closing that would undo the redirection.
    for (const int fd : {in, out, err}) {
        if (fd > 2) ::close(fd);
    }
    // This follows the redirection, so a test can also close 0, 1 or 2. The change of folder comes
    // after the opens, so a relative stdin path starts from the parent's folder.
    for (const int fd : options.closedDescriptors)
        ::close(fd);
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
        ::_exit(126);
    }
    // A negative value leaves the inherited limit. Soft and hard limit are set together, so an
    // unprivileged command cannot raise it again.
    auto limit = [](int resource, long long bytes) {
        if (bytes < 0) return;
        const rlimit value{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        if (::setrlimit(resource, &value) != 0) ::_exit(126);
    };
    limit(RLIMIT_AS, options.addressSpaceLimit);
    limit(RLIMIT_CORE, 0);  // signals that dump core must not litter the folders
    limit(RLIMIT_FSIZE, options.fileSizeLimit);
    // The signal mask and ignored signals survive exec, so both are reset here. The signals a test
    // wants ignored must come after the defaults, or the SIG_DFL loop would undo them.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGPIPE, SIGXFSZ, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        (void)std::signal(s, SIG_DFL);
    }
    for (const int s : options.ignoredSignals)
        (void)std::signal(s, SIG_IGN);
    ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    ::_exit(127);
}

}  // namespace

namespace {

// Runs argv (argv[0] a full path) in a child set up as options says.
RunResult RunChild(const std::vector<std::string> &argv, const RunOptions &options) {
    const ScratchDir capture;
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";
    ChildPlan plan;
    plan.argStrings = argv;
    for (std::string &s : plan.argStrings)
        plan.argv.push_back(s.data());
    plan.argv.push_back(nullptr);
    for (char **e = environ; *e != nullptr; ++e)
        plan.envStrings.emplace_back(*e);
    plan.envStrings.insert(plan.envStrings.end(), options.environment.begin(),
                           options.environment.end());
    if (options.preloadFaults) {
        // Under an emulator the variable would preload the library into the
        // emulator itself; RunTool hands it to the program instead.
        if (CommandRunsNatively())
            plan.envStrings.emplace_back("LD_PRELOAD=" RJ_FAULT_LIBRARY_PATH);
        // A sanitized command must not refuse a library loaded before its
        // runtime; the fault library itself is built without sanitizers.
        auto asan =
            std::find_if(plan.envStrings.begin(), plan.envStrings.end(),
                         [](const std::string &e) { return e.rfind("ASAN_OPTIONS=", 0) == 0; });
        // A value already there, from the parent or the test, is extended after a colon, so its
        // other settings stay in force.
        if (asan == plan.envStrings.end()) {
            plan.envStrings.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
        } else {
            *asan += ":verify_asan_link_order=0";
        }
    }
    // The pointers are taken only now, since adding to envStrings above can move the strings and
    // leave earlier pointers dangling.
    for (std::string &s : plan.envStrings)
        plan.envp.push_back(s.data());
    plan.envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) ExecChild(options, plan, outPath, errPath);

    int status = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(options.timeoutSeconds);
    // A negative delay means no signal, so it counts as already sent.
    bool signalled = options.signalAfterMs < 0;
    for (;;) {
        if (!signalled && std::chrono::steady_clock::now() - started >=
                              std::chrono::milliseconds(options.signalAfterMs)) {
            ::kill(pid, options.signalToSend);
            signalled = true;
        }
        // WNOHANG keeps this from blocking, so the loop can come round to send the signal and
        // watch the deadline.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        // After the kill the child is still waited for, so that no zombie stays and status is
        // filled in for the result.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(signalled ? 2 : 1));
    }
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : KilledBy(WTERMSIG(status));
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

}  // namespace

bool CommandRunsNatively() {
    return std::vector<std::string>{RJ_PROGRAM_RUNNER}.empty();
}

RunResult RunTool(const RunOptions &options) {
    std::vector<std::string> argv{RJ_PROGRAM_RUNNER};
    // qemu-user, the cross build's emulator, sets -E variables in the
    // program's environment only.
    if (options.preloadFaults && !CommandRunsNatively())
        argv.insert(argv.end(), {"-E", "LD_PRELOAD=" RJ_FAULT_LIBRARY_PATH});
    argv.emplace_back(RJ_CLI_PATH);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    return RunChild(argv, options);
}

namespace {

// A script that runs the command through the emulator of a cross build.
std::string EmulatedCommand(const ScratchDir &dir) {
    // The script's last line has the form exec 'emulator' 'command' "$@". exec replaces the shell,
    // so signals and exit status pass straight through, and "$@" keeps arguments with spaces
    // whole. The words must not contain a single quote.
    std::string text = "#!/bin/sh\nexec";
    std::vector<std::string> words{RJ_PROGRAM_RUNNER};
    words.emplace_back(RJ_CLI_PATH);
    for (const std::string &word : words)
        text += " '" + word + "'";
    text += " \"$@\"\n";
    std::string path = dir / "rj";
    WriteFile(path, Bytes(text.begin(), text.end()));
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

}  // namespace

RunResult RunShell(const std::string &dir, const std::string &script) {
    // The shell runs natively; under an emulator $RJ is a script that runs
    // the command through it.
    const ScratchDir wrapper;
    const std::string command =
        CommandRunsNatively() ? std::string(RJ_CLI_PATH) : EmulatedCommand(wrapper);
    // dir and command are passed as $1 and $2, so their text needs no quoting inside the script;
    // the word sh before them becomes $0. wrapper must live until RunChild returns, since the
    // emulator script lies in it.
    return RunChild({"/bin/sh", "-c", "cd \"$1\" && RJ=\"$2\" && " + script, "sh", dir, command},
                    RunOptions{});
}

Bytes ColourBmp(std::uint32_t width, std::uint32_t height) {
    const Picture p = ColourPicture(width, height);
    return MakeBmp({.width = static_cast<std::int32_t>(width),
                    .height = static_cast<std::int32_t>(height),
                    .bitsPerPixel = 24,
                    .rows = BgrRows(p)});
}

// Low byte first, with bits above 16 dropped: 0x1234 gives 34 12.
void Put16(Bytes &out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes &out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

namespace {

void AppendPng(png_structp png, png_bytep data, std::size_t size) {
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// No local with a destructor: libpng errors longjmp out.
bool WritePngInto(png_structp png, png_infop info, const PngLayout *layout, Bytes *out,
                  png_bytepp rows, png_colorp palette) {
    // NOLINTNEXTLINE(cert-err52-cpp): libpng reports errors only by longjmp.
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_write_fn(png, out, AppendPng, nullptr);
    png_set_IHDR(png, info, layout->width, layout->height, layout->bitDepth, layout->colorType,
                 layout->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!layout->palette.empty()) {
        png_set_PLTE(png, info, palette, static_cast<int>(layout->palette.size()));
    }
    if (!layout->paletteAlpha.empty()) {
        png_set_tRNS(png, info, layout->paletteAlpha.data(),
                     static_cast<int>(layout->paletteAlpha.size()), nullptr);
    }
    if (!layout->iccProfile.empty()) {
        png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE,
                     layout->iccProfile.data(),
                     static_cast<png_uint_32>(layout->iccProfile.size()));
    }
    // This writes the chunks set so far, so palette, transparency and profile must be set before
    // it.
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

Bytes MakePng(const PngLayout &layout) {
    Bytes out;
    std::vector<png_bytep> rows;
    // libpng takes pointers to changeable rows, so the rows are copied. The vectors live here and
    // not in WritePngInto, where a longjmp would skip their destructors.
    std::vector<Bytes> copies = layout.rows;
    rows.reserve(copies.size());
    for (Bytes &row : copies)
        rows.push_back(row.data());
    std::vector<png_color> palette;
    for (const Rgb &c : layout.palette)
        palette.push_back({c.r, c.g, c.b});
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = WritePngInto(png, info, &layout, &out, rows.data(), palette.data());
    // Freed before the check, so a failed write does not leak the libpng structs.
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("libpng could not write the test PNG");
    return out;
}

}  // namespace rjtooltest
