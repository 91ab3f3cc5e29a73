// rasterjpeg: encodes BMP, PGM/PPM and PNG files to JPEG through the
// library's one public call, exactly as a driver uses it: measure, allocate,
// encode.

#include "rasterjpeg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "image.h"
#include "output.h"
#include "status_text.h"

#ifndef RASTERJPEG_VERSION
#define RASTERJPEG_VERSION "unknown"
#endif

namespace {

using rjtool::InputError;
using rjtool::OutputError;

enum Exit : int {
    kExitOk = 0,
    kExitInput = 1,
    kExitUsage = 2,
    kExitEncoder = 3,
    kExitOutput = 4,
};

constexpr const char *kHelp = R"(Usage: rasterjpeg [options] INPUT...

Encodes each INPUT image to a baseline JPEG file with the rasterjpeg library.

Options:
  -o, --output FILE       write the JPEG to FILE (one INPUT only)
  -d, --directory DIR     write each JPEG into the existing folder DIR,
                          named after its input
  -q, --quality N         quality factor 1..100 (default 75)
  -s, --subsampling MODE  chroma subsampling 420, 422 or 444 (default 420);
                          grey images have no chroma and ignore it
      --measure           print the exact JPEG size of each INPUT; write nothing
  -f, --force             replace output files that already exist
  -v, --verbose           print what was written, its size and the time taken
  -h, --help              show this help and exit
      --version           show the version and exit

Without -o or -d each JPEG goes next to its input, with the input's extension
replaced by .jpg. An input is never overwritten, not even with --force. Every
JPEG is written under a temporary name in the target folder and renamed only
when complete, so a failure leaves no output behind.

Inputs, recognised by their contents rather than their names:
  BMP       1-, 4- and 8-bit palette, 16-bit 5-5-5, 24-bit and 32-bit pixels,
            rows bottom-up or top-down, headers of 12, 40, 52, 56, 108 or 124
            bytes, BI_RGB or BI_BITFIELDS (not run-length compressed).
            Bottom-up 16-, 24- and 32-bit rows the encoder reads as they are,
            and 8-bit rows whose palette is the grey ramp, are encoded where
            they lie in the file, with no copy. Other palettes are expanded:
            to grey when every palette colour is a grey, else to 24-bit.
            16-bit 5-6-5 and other bit-field layouts are converted to 24-bit,
            each field scaled to 0..255. Top-down rows are reordered. The
            fourth byte of 32-bit pixels (alpha, if any) is ignored.
  PGM, PPM  binary P5 and P6, maximum sample value 1..65535 (scaled to 0..255).
  PNG       grey, RGB and palette images of any bit depth, interlaced or not;
            16-bit samples are scaled to 8 bits, and transparency is
            composited onto white, as the picture would look printed.
Images must be 1 to 65535 pixels wide and high.

Exit status:
  0  every INPUT was encoded (or measured)
  1  an INPUT could not be read or is not a usable image
  2  the command line is wrong
  3  the encoder rejected an image (its status word is printed in words)
  4  an output file could not be written, or exists and --force was not given
With several inputs every file is tried; the exit status is that of the first
failure. On a terminal, a progress line is shown on standard error.
)";

struct Options {
    std::optional<std::string> output;
    std::optional<std::string> directory;
    unsigned quality = 75;
    std::uint8_t subsampling = JPEG_SUBSAMPLE_H2V2;
    bool measure = false;
    bool force = false;
    bool verbose = false;
    std::vector<std::string> inputs;
};

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

unsigned ParseQuality(const std::string &text) {
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError("quality '" + text + "' is not a number from 1 to 100");
    }
    const unsigned value = static_cast<unsigned>(std::stoul(text));
    if (value < 1 || value > 100) {
        throw UsageError("quality " + text + " is outside 1..100");
    }
    return value;
}

std::uint8_t ParseSubsampling(const std::string &text) {
    if (text == "420" || text == "4:2:0") return JPEG_SUBSAMPLE_H2V2;
    if (text == "422" || text == "4:2:2") return JPEG_SUBSAMPLE_H2V1;
    if (text == "444" || text == "4:4:4") return JPEG_SUBSAMPLE_H1V1;
    throw UsageError("subsampling '" + text + "' is not 420, 422 or 444");
}

// Returns nullopt when the program should exit at once with success
// (--help, --version).
std::optional<Options> ParseArguments(int argc, char **argv) {
    Options options;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        // --name=value and -xVALUE as well as separate values.
        std::optional<std::string> attached;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                attached = arg.substr(equals + 1);
                arg.resize(equals);
            }
        } else if (arg.size() > 2) {
            attached = arg.substr(2);
            arg.resize(2);
        }
        auto value = [&]() -> std::string {
            if (attached) return *attached;
            if (i + 1 >= argc) throw UsageError("option " + arg + " needs a value");
            return argv[++i];
        };
        auto flag = [&]() {
            if (attached) throw UsageError("option " + arg + " takes no value");
        };

        if (arg == "-h" || arg == "--help") {
            (void)std::fputs(kHelp, stdout);
            return std::nullopt;
        }
        if (arg == "--version") {
            std::printf("rasterjpeg %s\n", RASTERJPEG_VERSION);
            return std::nullopt;
        }
        if (arg == "-o" || arg == "--output") {
            options.output = value();
        } else if (arg == "-d" || arg == "--directory") {
            options.directory = value();
        } else if (arg == "-q" || arg == "--quality") {
            options.quality = ParseQuality(value());
        } else if (arg == "-s" || arg == "--subsampling") {
            options.subsampling = ParseSubsampling(value());
        } else if (arg == "--measure") {
            flag();
            options.measure = true;
        } else if (arg == "-f" || arg == "--force") {
            flag();
            options.force = true;
        } else if (arg == "-v" || arg == "--verbose") {
            flag();
            options.verbose = true;
        } else {
            throw UsageError("unknown option " + std::string(argv[i]));
        }
    }
    if (options.inputs.empty()) throw UsageError("no input files");
    if (options.output && options.directory) throw UsageError("-o and -d exclude each other");
    if (options.output && options.inputs.size() > 1) {
        throw UsageError("-o names one output, but there are " +
                         std::to_string(options.inputs.size()) + " inputs (use -d)");
    }
    return options;
}

// The terminal's progress line, cleared before anything else is printed.
class Progress {
  public:
    Progress(std::size_t total, bool enabled) : total_(total), enabled_(enabled) {}
    void Show(std::size_t index, const std::string &name) {
        if (!enabled_) return;
        (void)std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", index + 1, total_, name.c_str());
        (void)std::fflush(stderr);
        shown_ = true;
    }
    void Clear() {
        if (!shown_) return;
        (void)std::fputs("\r\033[K", stderr);
        (void)std::fflush(stderr);
        shown_ = false;
    }

  private:
    std::size_t total_;
    bool enabled_;
    bool shown_ = false;
};

struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId &) const = default;
};

std::optional<FileId> IdOf(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

std::string OutputPathFor(const Options &options, const std::string &input) {
    namespace fs = std::filesystem;
    if (options.output) return *options.output;
    fs::path name(input);
    name.replace_extension(".jpg");
    if (options.directory) return (fs::path(*options.directory) / name.filename()).string();
    return name.string();
}

const char *SubsamplingName(const rjtool::SourceImage &image, std::uint8_t subsampling) {
    if (image.bitsPerPixel == 8) return "grey";
    switch (subsampling) {
        case JPEG_SUBSAMPLE_H2V2:
            return "4:2:0";
        case JPEG_SUBSAMPLE_H2V1:
            return "4:2:2";
        default:
            return "4:4:4";
    }
}

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One failure of one input: the message and the exit status it maps to.
class Failure : public std::runtime_error {
  public:
    Failure(int status, const std::string &message)
        : std::runtime_error(message), status_(status) {}
    [[nodiscard]] int status() const { return status_; }

  private:
    int status_;
};

class Encoder {
  public:
    Encoder(const Options &options, Progress &progress) : options_(options), progress_(progress) {
        for (const std::string &input : options.inputs) {
            if (auto id = IdOf(input)) inputIds_.insert(*id);
        }
    }

    // Returns the exit status of this input.
    int Run(const std::string &input) {
        try {
            Encode(input);
            return kExitOk;
        } catch (const Failure &failure) {
            progress_.Clear();
            (void)std::fprintf(stderr, "rasterjpeg: %s\n", failure.what());
            return failure.status();
        }
    }

  private:
    void Encode(const std::string &input) {
        using Clock = std::chrono::steady_clock;
        std::optional<rjtool::MappedFile> file;
        rjtool::SourceImage image;
        try {
            file.emplace(input);
            image = rjtool::DecodeImage(file->bytes());
        } catch (const InputError &error) {
            throw Failure(kExitInput, input + ": " + error.what());
        }

        JpegEncodeParam param{};
        param.srcData = image.pixels;
        param.srcSize = image.size;
        param.width = image.width;
        param.height = image.height;
        param.bitsPerPixel = image.bitsPerPixel;
        param.quality = static_cast<std::uint8_t>(options_.quality);
        param.subsampling = options_.subsampling;
        param.colorOrder = image.colorOrder;

        const Clock::time_point start = Clock::now();
        const std::uint16_t measured = Jpeg_EncodeStart(&param, JPEG_MODE_MEASURE);
        const Clock::time_point afterMeasure = Clock::now();
        if (measured != 0) {
            throw Failure(kExitEncoder, input + ": the encoder rejected the " + image.format +
                                            " image: " + rjtool::DescribeStatus(measured));
        }
        const std::uint32_t size = param.dstSize;
        if (options_.measure) {
            progress_.Clear();
            std::printf("%s: %u bytes\n", input.c_str(), static_cast<unsigned>(size));
            return;
        }

        const std::string output = OutputPathFor(options_, input);
        CheckOutput(output);

        std::vector<std::uint8_t> jpeg(size);
        param.dstData = jpeg.data();
        param.dstSize = size;
        const Clock::time_point beforeEncode = Clock::now();
        const std::uint16_t encoded = Jpeg_EncodeStart(&param, JPEG_MODE_ENCODE);
        const Clock::time_point end = Clock::now();
        if (encoded != 0) {
            throw Failure(kExitEncoder, input + ": the encoder failed on the " + image.format +
                                            " image: " + rjtool::DescribeStatus(encoded));
        }
        if (param.dstSize != size) {
            throw Failure(kExitEncoder, input + ": the encoder wrote " +
                                            std::to_string(param.dstSize) +
                                            " bytes after measuring " + std::to_string(size));
        }

        try {
            rjtool::WriteFileAtomically(output, jpeg, options_.force);
        } catch (const OutputError &error) {
            throw Failure(kExitOutput, output + ": " + error.what());
        }
        if (auto id = IdOf(output)) written_.insert(*id);

        if (options_.verbose) {
            progress_.Clear();
            std::printf(
                "%s -> %s: %ux%u %s (%s), %s, quality %u: %u bytes, "
                "encoded in %.2f ms (measured in %.2f ms)\n",
                input.c_str(), output.c_str(), static_cast<unsigned>(image.width),
                static_cast<unsigned>(image.height), image.format.c_str(),
                image.direct ? "rows used in place" : "converted",
                SubsamplingName(image, options_.subsampling), options_.quality,
                static_cast<unsigned>(size), Milliseconds(end - beforeEncode),
                Milliseconds(afterMeasure - start));
        }
    }

    void CheckOutput(const std::string &output) {
        if (std::filesystem::is_directory(output)) {
            throw Failure(kExitOutput, output + ": is a directory");
        }
        const std::optional<FileId> id = IdOf(output);
        if (id && inputIds_.count(*id) != 0) {
            throw Failure(kExitOutput, output + ": is an input file and is never overwritten");
        }
        if (id && written_.count(*id) != 0) {
            throw Failure(kExitOutput,
                          output + ": was already written from another input of this run");
        }
        if (id && !options_.force) {
            throw Failure(kExitOutput, output + ": already exists (use --force to replace it)");
        }
    }

    const Options &options_;
    Progress &progress_;
    std::set<FileId> inputIds_;
    std::set<FileId> written_;
};

}  // namespace

int main(int argc, char **argv) {
    std::optional<Options> options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const std::exception &error) {
        (void)std::fprintf(stderr, "rasterjpeg: %s\nTry 'rasterjpeg --help'.\n", error.what());
        return kExitUsage;
    }
    if (!options) return kExitOk;
    if (options->directory && !std::filesystem::is_directory(*options->directory)) {
        (void)std::fprintf(stderr, "rasterjpeg: %s: is not an existing folder\n",
                           options->directory->c_str());
        return kExitUsage;
    }

    Progress progress(options->inputs.size(),
                      options->inputs.size() > 1 && ::isatty(STDERR_FILENO) != 0);
    Encoder encoder(*options, progress);
    int status = kExitOk;
    for (std::size_t i = 0; i < options->inputs.size(); ++i) {
        progress.Show(i, options->inputs[i]);
        const int result = encoder.Run(options->inputs[i]);
        if (status == kExitOk) status = result;
    }
    progress.Clear();
    return status;
}
