// Helpers of the rasterjpeg command's tests: image files built byte by byte,
// a scratch folder, running the command, and the JPEG that a direct library
// call makes from the same pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rjtooltest {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

// Pixels as a person sees them, top row first. grey means every pixel has
// r == g == b and the library is to get one 8-bit channel.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool grey = false;
    std::vector<Rgb> pixels;
    [[nodiscard]] const Rgb &at(std::uint32_t x, std::uint32_t y) const {
        return pixels[std::size_t{y} * width + x];
    }
};

// JPEG of the picture from Jpeg_EncodeStart, fed 24-bit RGB (or 8-bit grey)
// rows bottom-up, built here without the command's code.
Bytes EncodeDirect(const Picture &picture, unsigned quality = 75, unsigned subsampling = 0);

// A scratch folder, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    ScratchDir(ScratchDir &&) = delete;
    ScratchDir &operator=(ScratchDir &&) = delete;
    [[nodiscard]] const std::filesystem::path &path() const { return path_; }
    [[nodiscard]] std::string operator/(const std::string &name) const {
        return (path_ / name).string();
    }
    // Names of the entries, sorted.
    [[nodiscard]] std::vector<std::string> List() const;

  private:
    std::filesystem::path path_;
};

void WriteFile(const std::string &path, const Bytes &bytes);
Bytes ReadFile(const std::string &path);

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs the rasterjpeg command with these arguments, stdin empty.
RunResult RunTool(const std::vector<std::string> &args);
// Runs any program.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args);

// A run of the command in a child set up as a hostile or unlucky user's
// would be. The child is killed after timeoutSeconds (a hang then shows as
// exit code 128 + SIGKILL instead of a test that never ends).
struct RunOptions {
    std::vector<std::string> args;
    std::string stdinPath = "/dev/null";
    std::string workingDirectory;          // empty: the test's own
    std::vector<std::string> environment;  // NAME=value added to the test's
    long long addressSpaceLimit = -1;      // RLIMIT_AS in bytes, -1 for none
    long long fileSizeLimit = -1;          // RLIMIT_FSIZE in bytes, -1 for none
    std::vector<int> ignoredSignals;       // set to SIG_IGN before exec, as nohup does
    bool preloadFaults = false;            // LD_PRELOAD the fault library (below)
    std::vector<int> closedDescriptors;    // of 0, 1, 2: closed before exec
    int signalAfterMs = -1;                // send signalToSend this long after the start
    int signalToSend = 15;                 // SIGTERM
    int timeoutSeconds = 30;
};
RunResult RunTool(const RunOptions &options);
// The exit code of a child that died by signal s.
constexpr int KilledBy(int s) {
    return 128 + s;
}

// False when the command runs through an emulator (a cross build): then
// the address-space limit would bind the emulator, so tests that need it
// skip.
bool CommandRunsNatively();

// Runs script with /bin/sh -c in the scratch folder dir, with $RJ naming
// the command: for real shell pipelines.
RunResult RunShell(const std::string &dir, const std::string &script);

// The fault library (tests/cli/fault_library.c), preloaded by RunOptions's
// preloadFaults, reads these variables:
//   RJ_FAULT_SIGNAL_AT_FSYNC=N   the first fsync sends signal N to the process
//                                (the temporary file then exists, complete)
//   RJ_FAULT_RESIZE_PATH=P       the first read from file P first cuts it to
//   RJ_FAULT_RESIZE=shrink|grow  half its size, or appends 4096 bytes to it
//   RJ_FAULT_RENAME_FROM=A       the first fsync first renames A to B (before
//   RJ_FAULT_RENAME_TO=B         any signal above)
//   RJ_FAULT_WRITE_ERROR=1       the first write to a regular file past fd 2
//                                writes half, the next one to it fails (EIO)
//   RJ_FAULT_SLOW_LOW_FSYNC=MS   fsync of descriptor 0, 1 or 2 sleeps MS ms

// PNG writer over libpng's own encoder. rows hold each row's bytes in PNG's
// packing for colorType and bitDepth, top row first.
struct PngLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colorType = 0;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> paletteAlpha;  // tRNS for palette images
    std::vector<Bytes> rows;
    Bytes iccProfile;  // iCCP when not empty
};
Bytes MakePng(const PngLayout &layout);

// A 24-bit bottom-up BMP of ColourPicture(width, height); its JPEG is
// EncodeDirect(ColourPicture(width, height)).
Bytes ColourBmp(std::uint32_t width, std::uint32_t height);

void Put16(Bytes &out, std::uint32_t v);
void Put32(Bytes &out, std::uint32_t v);

}  // namespace rjtooltest
