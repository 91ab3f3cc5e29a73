// rasterjpeg: encodes BMP, PBM/PGM/PPM/PAM, PNG and TIFF files to JPEG
// through the library's band encoder, as a driver rendering in bands uses it.
//
// Each input is one job: read, decoded a band of rows at a time within the
// image's memory budget, each band encoded and written as it comes. Jobs run on several threads when there
// are several inputs; their messages are printed in the order of the
// inputs, whatever order they finish in. Nothing a job does can end the
// batch: every failure, an exhausted address space included, becomes that
// input's message and exit status, and the next input is tried.

#include "rasterjpeg.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "image.h"
#include "jpeg_metadata.h"
#include "jpeg_stream.h"
#include "memory_budget.h"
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
An INPUT of - reads the image from standard input.

Options:
  -o, --output FILE       write the JPEG to FILE (one INPUT only); - writes it
                          to standard output
  -d, --directory DIR     write each JPEG into the existing folder DIR,
                          named after its input
  -q, --quality N         quality factor 1..100 (default 75)
  -s, --subsampling MODE  chroma subsampling 420, 422 or 444 (default 420);
                          grey images have no chroma and ignore it
      --grey, --gray      encode a colour input as a grey JPEG
      --density N[xM][dpi|dpcm]
                          write this pixel density into the JPEG (default:
                          the input's own, when it has one); dpi by default
      --strip             leave out the input's ICC colour profile (a profile
                          for another colour space than the JPEG's, say an
                          RGB one with --grey, is always left out)
      --max-memory SIZE   the most memory one image may take: the decoder's
                          buffers, a band of rows and its JPEG bytes, and
                          what must be held whole (standard input from a
                          pipe, an interlaced PNG, a run-length BMP, a JPEG
                          for standard output) (default 2G); SIZE is a
                          number of bytes with an optional K, M or G suffix
  -j, --jobs N            encode N inputs at once, 1..64 (default: the number
                          of processors when there are several inputs)
      --exact-size        accepted for older scripts: every JPEG is written
                          as it is encoded, in one pass, with no buffer of
                          its whole size
      --measure           print the size each JPEG would have, metadata
                          included; write nothing
  -f, --force             replace output files that already exist
  -v, --verbose           print what was written, its size and the time taken
  -h, --help              show this help and exit
      --version           show the version and exit
Short options combine: -fv is -f -v, -vq90 is -v -q 90.

Without -o or -d each JPEG goes next to its input, with the input's extension
replaced by .jpg; the JPEG of standard input goes to standard output. Each
page of a multi-page input gets its own JPEG, NAME-1.jpg, NAME-2.jpg, ...
An input is never overwritten, not even with --force.

Outputs: a regular file is written under a temporary name in its folder,
flushed to disk and renamed into place only when complete, so a failure or
an interrupt leaves no output and no temporary file behind. A file that is
replaced keeps its permissions, and its owner where the user may set it; a
file with several hard links is rewritten in place, so that every link sees
the new JPEG. A FIFO or a character device (a pipe, /dev/null, a terminal)
is written as it is. An existing symbolic link is refused without --force;
with it, the file the link points to is replaced, never the link. Block
devices, sockets and folders are refused.

Inputs are recognised by their contents rather than their names. Files
named on the command line must be regular files and are read where they
lie, a band of rows at a time; standard input from a pipe is read to its
end first:
  BMP       1-, 4- and 8-bit palette (also RLE4 and RLE8 compressed), 16-bit,
            24-bit and 32-bit pixels, rows bottom-up or top-down, headers of
            12, 40, 52, 56, 108 or 124 bytes, BI_RGB or BI_BITFIELDS.
            24- and 32-bit rows, and 8-bit rows whose palette is the grey
            ramp, are encoded as they are stored, with no conversion (a
            bottom-up file is read from its end). Other palettes are expanded: to grey when every palette
            colour is a grey, else to 24-bit. 16-bit pixels (5-5-5, 5-6-5 and
            other bit fields) are converted to 24-bit, each field scaled to
            0..255. The fourth byte of 32-bit
            pixels (alpha, if any) is ignored.
  PBM, PGM, PPM, PAM
            binary (P4, P5, P6), plain text (P1, P2, P3) and PAM (P7: grey,
            RGB, either with alpha, composited onto white); maximum sample
            value 1..65535 (scaled to 0..255).
  PNG       grey, RGB and palette images of any bit depth, interlaced or not;
            16-bit samples are scaled to 8 bits, and transparency is
            composited onto white, as the picture would look printed.
  TIFF      bilevel, grey, palette and RGB pages, 1 to 16 bits a sample,
            uncompressed, LZW, Deflate, PackBits or CCITT G3/G4, in strips or
            tiles; each page becomes its own JPEG.
Images must be 1 to 65535 pixels wide and high.

Exit status:
  0  every INPUT was encoded (or measured)
  1  an INPUT could not be read or is not a usable image, or it needs more
     memory than --max-memory allows or the system gives
  2  the command line is wrong
  3  the encoder rejected an image (its status word is printed in words)
  4  an output file could not be written, or exists and --force was not given
With several inputs every file is tried; the exit status is that of the first
failure, and a summary line (files, bytes read and written, failures, time)
ends the run on standard error, as it does with -v. On a terminal, a progress
line is shown on standard error.
)";

// The most jobs at once: one pending temporary file each.
constexpr unsigned kMaxJobs = rjtool::kMaxPendingOutputs;

struct Options {
    std::optional<std::string> output;
    std::optional<std::string> directory;
    unsigned quality = 75;
    std::uint8_t subsampling = JPEG_SUBSAMPLE_H2V2;
    bool grey = false;
    std::optional<rjtool::Density> density;
    bool strip = false;
    std::uint64_t maxMemory = rjtool::kDefaultMaxMemory;
    unsigned jobs = 0;  // 0: chosen from the inputs and the processors
    bool exactSize = false;
    bool measure = false;
    bool force = false;
    bool verbose = false;
    std::vector<std::string> inputs;
};

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

bool IsDecimal(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A decimal number up to max, or nullopt.
std::optional<std::uint64_t> Decimal(const std::string &text, std::uint64_t max) {
    if (!IsDecimal(text) || text.size() > 19) return std::nullopt;
    const std::uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > max) return std::nullopt;
    return value;
}

unsigned ParseQuality(const std::string &text) {
    if (!IsDecimal(text) || text.size() > 3) {
        throw UsageError("quality '" + text + "' is not a number from 1 to 100");
    }
    const auto value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    if (value < 1 || value > 100) throw UsageError("quality " + text + " is outside 1..100");
    return value;
}

std::uint8_t ParseSubsampling(const std::string &text) {
    if (text == "420" || text == "4:2:0") return JPEG_SUBSAMPLE_H2V2;
    if (text == "422" || text == "4:2:2") return JPEG_SUBSAMPLE_H2V1;
    if (text == "444" || text == "4:4:4") return JPEG_SUBSAMPLE_H1V1;
    throw UsageError("subsampling '" + text + "' is not 420, 422 or 444");
}

unsigned ParseJobs(const std::string &text) {
    const std::optional<std::uint64_t> value = Decimal(text, kMaxJobs);
    if (!value || *value == 0) {
        throw UsageError("jobs '" + text + "' is not a number from 1 to " +
                         std::to_string(kMaxJobs));
    }
    return static_cast<unsigned>(*value);
}

// "300", "300x600", "300dpi", "118x118dpcm".
rjtool::Density ParseDensity(const std::string &text) {
    std::string numbers = text;
    std::uint8_t units = 1;
    for (const auto &[suffix, unitCode] : {std::pair<const char *, std::uint8_t>{"dpcm", 2},
                                           std::pair<const char *, std::uint8_t>{"dpi", 1}}) {
        const std::size_t length = std::strlen(suffix);
        if (numbers.size() > length &&
            numbers.compare(numbers.size() - length, length, suffix) == 0) {
            numbers.resize(numbers.size() - length);
            units = unitCode;
            break;
        }
    }
    const std::size_t cross = numbers.find('x');
    const std::string first = numbers.substr(0, cross);
    const std::string second = cross == std::string::npos ? first : numbers.substr(cross + 1);
    const std::optional<std::uint64_t> x = Decimal(first, 65535);
    const std::optional<std::uint64_t> y = Decimal(second, 65535);
    if (!x || !y || *x == 0 || *y == 0) {
        throw UsageError("density '" + text +
                         "' is not N or NxM (1..65535) with an optional dpi or dpcm");
    }
    return {static_cast<std::uint16_t>(*x), static_cast<std::uint16_t>(*y), units};
}

// "2G", "512M", "300K", "1048576": bytes, binary multiples.
std::uint64_t ParseMemory(const std::string &text) {
    std::string digits = text;
    std::uint64_t scale = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'k':
            case 'K':
                scale = std::uint64_t{1} << 10;
                break;
            case 'm':
            case 'M':
                scale = std::uint64_t{1} << 20;
                break;
            case 'g':
            case 'G':
                scale = std::uint64_t{1} << 30;
                break;
            default:
                break;
        }
        if (scale != 1) digits.pop_back();
    }
    // Up to 1 TiB: beyond any address space the command will get, and far
    // from overflowing the sums it is compared with.
    constexpr std::uint64_t kMost = std::uint64_t{1} << 40;
    const std::optional<std::uint64_t> value = Decimal(digits, kMost / scale);
    if (!value || *value == 0) {
        throw UsageError("memory size '" + text +
                         "' is not a number of bytes (1 to 1T) with an optional K, M or G");
    }
    return *value * scale;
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
        auto value = [&](const std::string &name,
                         const std::optional<std::string> &attached) -> std::string {
            if (attached) return *attached;
            if (i + 1 >= argc) throw UsageError("option " + name + " needs a value");
            return argv[++i];
        };
        // One option with its value (attached, or the next argument).
        // Returns false for an unknown name.
        auto apply = [&](const std::string &name, const std::optional<std::string> &attached) {
            auto flag = [&]() {
                if (attached) throw UsageError("option " + name + " takes no value");
            };
            if (name == "-h" || name == "--help") {
                flag();
                return true;
            }
            if (name == "-o" || name == "--output") {
                options.output = value(name, attached);
            } else if (name == "-d" || name == "--directory") {
                options.directory = value(name, attached);
            } else if (name == "-q" || name == "--quality") {
                options.quality = ParseQuality(value(name, attached));
            } else if (name == "-s" || name == "--subsampling") {
                options.subsampling = ParseSubsampling(value(name, attached));
            } else if (name == "-j" || name == "--jobs") {
                options.jobs = ParseJobs(value(name, attached));
            } else if (name == "--density") {
                options.density = ParseDensity(value(name, attached));
            } else if (name == "--max-memory") {
                options.maxMemory = ParseMemory(value(name, attached));
            } else if (name == "--grey" || name == "--gray") {
                flag();
                options.grey = true;
            } else if (name == "--strip") {
                flag();
                options.strip = true;
            } else if (name == "--exact-size") {
                flag();
                options.exactSize = true;
            } else if (name == "--measure") {
                flag();
                options.measure = true;
            } else if (name == "-f" || name == "--force") {
                flag();
                options.force = true;
            } else if (name == "-v" || name == "--verbose") {
                flag();
                options.verbose = true;
            } else if (name == "--version") {
                flag();
            } else {
                return false;
            }
            return true;
        };
        auto finish = [&](const std::string &name) {
            if (name == "-h" || name == "--help") {
                (void)std::fputs(kHelp, stdout);
                return true;
            }
            if (name == "--version") {
                std::printf("rasterjpeg %s\n", RASTERJPEG_VERSION);
                return true;
            }
            return false;
        };

        if (arg.rfind("--", 0) == 0) {
            std::optional<std::string> attached;
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                attached = arg.substr(equals + 1);
                arg.resize(equals);
            }
            if (!apply(arg, attached)) throw UsageError("unknown option " + std::string(argv[i]));
            if (finish(arg)) return std::nullopt;
            continue;
        }
        // Short options: flags in a row, and the first that takes a value
        // takes the rest of the word (-fq80) or the next argument.
        static constexpr const char *kWithValue = "odqsj";
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const std::string name = {'-', arg[at]};
            const bool takesValue = std::strchr(kWithValue, arg[at]) != nullptr;
            std::optional<std::string> attached;
            if (takesValue && at + 1 < arg.size()) attached = arg.substr(at + 1);
            if (!apply(name, attached)) {
                throw UsageError("unknown option " + name +
                                 (arg.size() > 2 ? " in " + arg : std::string()));
            }
            if (finish(name)) return std::nullopt;
            if (takesValue) break;
        }
    }
    if (options.inputs.empty()) throw UsageError("no input files");
    if (options.output && options.directory) throw UsageError("-o and -d exclude each other");
    if (options.output && options.inputs.size() > 1) {
        throw UsageError("-o names one output, but there are " +
                         std::to_string(options.inputs.size()) + " inputs (use -d)");
    }
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
        throw UsageError("standard input (-) can be read only once");
    }
    if (options.directory &&
        std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end()) {
        throw UsageError("standard input has no name to use in the folder (use -o)");
    }
    return options;
}

// The terminal's progress line, cleared before anything else is printed.
class Progress {
  public:
    Progress(std::size_t total, bool enabled) : total_(total), enabled_(enabled) {}
    void Show(std::size_t done, const std::string &name) {
        if (!enabled_) return;
        (void)std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", done, total_, name.c_str());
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

constexpr const char *kStandardStream = "-";

std::string OutputPathFor(const Options &options, const std::string &input) {
    namespace fs = std::filesystem;
    if (options.output) return *options.output;
    if (input == kStandardStream) return kStandardStream;
    fs::path name(input);
    name.replace_extension(".jpg");
    if (options.directory) return (fs::path(*options.directory) / name.filename()).string();
    return name.string();
}

// NAME-1.jpg, NAME-2.jpg, ... for the pages of a multi-page input.
std::string PagePath(const std::string &path, std::uint32_t page, std::uint32_t pages) {
    if (pages <= 1) return path;
    const std::filesystem::path base(path);
    std::filesystem::path numbered = base;
    numbered.replace_filename(base.stem().string() + "-" + std::to_string(page + 1) +
                              base.extension().string());
    return numbered.string();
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

// "12.34": milliseconds for the verbose line.
std::string TwoDecimals(double value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.2f", value);
    return text;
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

// What one job leaves for the main thread to print, in input order.
struct Report {
    int status = kExitOk;
    std::string out;  // for standard output (standard error when it carries a JPEG)
    std::string err;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
};

class Batch {
  public:
    explicit Batch(const Options &options) : options_(options) {
        for (const std::string &input : options.inputs) {
            if (input == kStandardStream) continue;
            if (auto id = IdOf(input)) inputIds_.insert(*id);
        }
        // Two inputs that map to one output name: the first in the command
        // line has it, whatever thread gets there first.
        std::map<std::string, std::string> claimed;
        for (const std::string &input : options.inputs) {
            const std::string output = OutputPathFor(options, input);
            std::string key = output;
            if (output != kStandardStream) {
                std::error_code ignored;
                const std::filesystem::path absolute = std::filesystem::absolute(output, ignored);
                if (!absolute.empty()) key = absolute.lexically_normal().string();
            }
            const auto [at, inserted] = claimed.emplace(key, input);
            claimedBy_.push_back(inserted ? std::string() : at->second);
        }
        toStdout_ =
            !options.measure &&
            std::any_of(options.inputs.begin(), options.inputs.end(), [&](const std::string &i) {
                return OutputPathFor(options, i) == kStandardStream;
            });
    }

    // Whether informational lines must keep off standard output.
    [[nodiscard]] bool jpegOnStdout() const { return toStdout_; }

    Report Run(std::size_t index) {
        Report report;
        const std::string &input = options_.inputs[index];
        const std::string name = input == kStandardStream ? "standard input" : input;
        int phase = kExitInput;  // the status of an unexpected failure right now
        try {
            Encode(index, name, report, phase);
        } catch (const Failure &failure) {
            report.status = failure.status();
            report.err += "rasterjpeg: " + std::string(failure.what()) + "\n";
        } catch (const std::bad_alloc &) {
            report.status = kExitInput;
            report.err += "rasterjpeg: " + name +
                          ": not enough memory for this image (the system refused an "
                          "allocation; --max-memory sets how much one image may take)\n";
        } catch (const std::exception &error) {
            report.status = phase;
            report.err += "rasterjpeg: " + name + ": " + error.what() + "\n";
        }
        return report;
    }

  private:
    void Encode(std::size_t index, const std::string &name, Report &report, int &phase) {
        const std::string &input = options_.inputs[index];
        // Decided before anything is read: which input has a shared output
        // name does not depend on which job runs first.
        if (!claimedBy_[index].empty()) {
            throw Failure(kExitOutput, OutputPathFor(options_, input) +
                                           ": was already written from another input of this "
                                           "run (" +
                                           claimedBy_[index] + ")");
        }
        // A file named on the command line is read where it lies; standard
        // input from a pipe is read into memory first.
        std::optional<rjtool::InputSource> source;
        try {
            source = input == kStandardStream
                         ? rjtool::InputSource::StandardInput(options_.maxMemory)
                         : rjtool::InputSource::File(input);
        } catch (const InputError &error) {
            throw Failure(kExitInput, name + ": " + error.what());
        }
        report.bytesIn = source->size();
        std::uint32_t pages = 1;
        for (std::uint32_t page = 0; page < pages; ++page) {
            const std::string label = pages > 1 ? name + " page " + std::to_string(page + 1) : name;
            pages = EncodePage(index, name, label, *source, page, report, phase);
        }
    }

    // One page, streamed from the decoder through the band encoder into its
    // output. Returns the file's page count.
    std::uint32_t EncodePage(std::size_t index, const std::string &name, std::string label,
                             rjtool::InputSource &source, std::uint32_t page, Report &report,
                             int &phase) {
        const std::string &input = options_.inputs[index];
        // Each page has a budget of its own; bytes of the file held in memory
        // count in it.
        rjtool::MemoryBudget budget(options_.maxMemory);
        rjtool::EncodeSettings settings;
        settings.quality = static_cast<std::uint8_t>(options_.quality);
        settings.subsampling = options_.subsampling;
        settings.density = options_.density;
        settings.strip = options_.strip;
        settings.measure = options_.measure;

        std::string output;
        bool toStdout = false;
        std::unique_ptr<rjtool::OutputFile> file;
        // Called once the decoder knows the picture (and the file's page
        // count, which names the outputs).
        auto open = [&](const rjtool::SourceImage &info) -> rjtool::OutputFile * {
            const std::uint32_t pages = info.pageCount;
            if (pages > 1 && OutputPathFor(options_, input) == kStandardStream) {
                throw Failure(kExitOutput, name + ": has " + std::to_string(pages) +
                                               " pages, and standard output takes one JPEG (use "
                                               "-o NAME for NAME-1.jpg, NAME-2.jpg, ...)");
            }
            output = PagePath(OutputPathFor(options_, input), page, pages);
            toStdout = output == kStandardStream;
            if (!toStdout) CheckOutput(output);
            try {
                file = std::make_unique<rjtool::OutputFile>(output, options_.force);
            } catch (const OutputError &error) {
                throw Failure(kExitOutput, output + ": " + error.what());
            }
            return file.get();
        };
        rjtool::JpegStreamSink sink(settings, budget, open);
        phase = kExitInput;
        try {
            if (!source.memory().empty()) budget.Reserve(source.size(), "the file");
            const rjtool::DecodeContext context{budget, options_.grey, page};
            rjtool::StreamImage(source, context, sink);
            source.CheckUnchanged();
        } catch (const InputError &error) {
            const std::string where =
                page > 0 ? name + " page " + std::to_string(page + 1) : name;
            throw Failure(kExitInput, where + ": " + error.what());
        } catch (const rjtool::EncoderError &error) {
            throw Failure(kExitEncoder, label + ": " + error.what());
        } catch (const OutputError &error) {
            throw Failure(kExitOutput,
                          (toStdout ? "standard output" : output) + ": " + error.what());
        }
        const rjtool::SourceImage &image = sink.info();
        if (image.pageCount > 1 && page == 0) label = name + " page 1";
        for (const std::string &warning : sink.warnings())
            report.err += "rasterjpeg: " + label + ": " + warning + "\n";
        if (options_.measure) {
            report.out += label + ": " + std::to_string(sink.bytes()) + " bytes\n";
            return image.pageCount;
        }

        phase = kExitOutput;
        try {
            if (!toStdout) CheckNotWrittenBefore(output);
            file->Commit();
            if (!toStdout) {
                if (auto id = IdOf(output)) {
                    const std::lock_guard<std::mutex> lock(writtenMutex_);
                    written_.insert(*id);
                }
            }
        } catch (const OutputError &error) {
            throw Failure(kExitOutput,
                          (toStdout ? "standard output" : output) + ": " + error.what());
        }
        report.bytesOut += sink.bytes();

        if (options_.verbose) {
            for (const std::string &note : sink.notes())
                report.out += label + ": " + note + "\n";
            std::string line = label;
            line += " -> ";
            line += toStdout ? std::string("standard output") : output;
            line += ": " + std::to_string(image.width) + "x" + std::to_string(image.height) + " ";
            line += image.format;
            line += image.direct ? " (rows used in place), " : " (converted), ";
            line += SubsamplingName(image, options_.subsampling);
            line += ", quality " + std::to_string(options_.quality) + ": ";
            line += std::to_string(sink.bytes()) + " bytes, encoded in ";
            line += TwoDecimals(sink.encodeMs()) + " ms";
            line += " (in one pass, bands of " + std::to_string(sink.bandRows()) + " rows)";
            report.out += line + "\n";
        }
        return image.pageCount;
    }

    void CheckOutput(const std::string &output) {
        const std::optional<FileId> id = IdOf(output);
        if (id && inputIds_.count(*id) != 0) {
            throw Failure(kExitOutput, output + ": is an input file and is never overwritten");
        }
        CheckNotWrittenBefore(output);
        try {
            rjtool::CheckOutputTarget(output, options_.force);
        } catch (const OutputError &error) {
            throw Failure(kExitOutput, output + ": " + error.what());
        }
    }

    // Another name for a file this run wrote (a link, another spelling).
    void CheckNotWrittenBefore(const std::string &output) {
        const std::optional<FileId> id = IdOf(output);
        const std::lock_guard<std::mutex> lock(writtenMutex_);
        if (id && written_.count(*id) != 0) {
            throw Failure(kExitOutput,
                          output + ": was already written from another input of this run");
        }
    }

    const Options &options_;
    std::set<FileId> inputIds_;
    std::vector<std::string> claimedBy_;  // per input: the earlier input with its output
    bool toStdout_ = false;
    std::mutex writtenMutex_;
    std::set<FileId> written_;
};

// Processors this process may run on.
unsigned ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

// Runs every input's job on up to jobs threads and prints each report in
// input order as soon as it and all before it are done.
int RunBatch(const Options &options, Batch &batch, unsigned jobs) {
    const std::size_t total = options.inputs.size();
    Progress progress(total, total > 1 && ::isatty(STDERR_FILENO) != 0);
    FILE *info = batch.jpegOnStdout() ? stderr : stdout;
    const auto start = std::chrono::steady_clock::now();

    std::vector<std::optional<Report>> reports(total);
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t i = next++; i < total; i = next++) {
            Report report;
            try {
                report = batch.Run(i);
            } catch (...) {
                // Memory ran out even for the message: the status alone.
                report = Report{};
                report.status = kExitInput;
            }
            const std::lock_guard<std::mutex> lock(mutex);
            reports[i] = std::move(report);
            done.notify_all();
        }
    };

    std::vector<std::thread> threads;
    if (jobs > 1) {
        threads.reserve(jobs);
        for (unsigned t = 0; t < jobs; ++t) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error &) {
                break;  // fewer threads than asked: the rest share the work
            }
        }
    }
    // Without worker threads the main thread does the work itself.
    if (threads.empty()) work();

    int status = kExitOk;
    std::size_t failures = 0;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    for (std::size_t i = 0; i < total; ++i) {
        Report report;
        {
            std::unique_lock<std::mutex> lock(mutex);
            done.wait(lock, [&] { return reports[i].has_value(); });
            report = std::move(*reports[i]);
            reports[i].reset();
        }
        progress.Clear();
        if (!report.out.empty()) {
            (void)std::fputs(report.out.c_str(), info);
            (void)std::fflush(info);
        }
        if (!report.err.empty()) {
            (void)std::fputs(report.err.c_str(), stderr);
        } else if (report.status != kExitOk) {
            (void)std::fprintf(stderr, "rasterjpeg: %s: not enough memory\n",
                               options.inputs[i].c_str());
        }
        if (report.status != kExitOk) ++failures;
        if (status == kExitOk) status = report.status;
        bytesIn += report.bytesIn;
        bytesOut += report.bytesOut;
        if (i + 1 < total) progress.Show(i + 1, options.inputs[i + 1]);
    }
    for (std::thread &thread : threads)
        thread.join();
    progress.Clear();

    if (total > 1 || options.verbose) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (void)std::fprintf(stderr,
                           "rasterjpeg: %zu file%s, %llu bytes in, %llu bytes out, %zu failed, "
                           "%.2f s\n",
                           total, total == 1 ? "" : "s", static_cast<unsigned long long>(bytesIn),
                           static_cast<unsigned long long>(bytesOut), failures, seconds);
    }
    return status;
}

int Main(int argc, char **argv) {
    std::optional<Options> options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const UsageError &error) {
        (void)std::fprintf(stderr, "rasterjpeg: %s\nTry 'rasterjpeg --help'.\n", error.what());
        return kExitUsage;
    }
    if (!options) return kExitOk;
    if (options->directory) {
        std::error_code error;
        const bool folder = std::filesystem::is_directory(*options->directory, error);
        if (!folder) {
            const std::string why = error
                                        ? "cannot be used as the output folder: " + error.message()
                                        : std::string("is not an existing folder");
            (void)std::fprintf(stderr, "rasterjpeg: %s: %s\n", options->directory->c_str(),
                               why.c_str());
            return kExitUsage;
        }
    }

    rjtool::InstallOutputSignalHandlers();
    Batch batch(*options);
    unsigned jobs = options->jobs;
    if (jobs == 0) jobs = options->inputs.size() > 1 ? std::min(ProcessorCount(), kMaxJobs) : 1;
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, options->inputs.size()));
    return RunBatch(*options, batch, jobs);
}

}  // namespace

int main(int argc, char **argv) {
    // Nothing escapes: an exception here (memory for the command line
    // itself, say) is one line and a failure status, not an abort.
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc &) {
        (void)std::fputs("rasterjpeg: not enough memory to start\n", stderr);
    } catch (const std::exception &error) {
        (void)std::fprintf(stderr, "rasterjpeg: %s\n", error.what());
    }
    return kExitInput;
}
