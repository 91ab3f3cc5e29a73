// The command line: what it sets, the one table of options it is read
// with, and the help text made from that table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image.h"
#include "memory_budget.h"
#include "output.h"
#include "rasterjpeg.h"
#include "transcode.h"

namespace rjtool {

// The most jobs at once: one pending temporary file each.
inline constexpr unsigned kMaxJobs = kMaxPendingOutputs;

struct Options {
    std::optional<std::string> output;
    std::optional<std::string> directory;
    std::optional<std::string> outputPattern;  // --output-pattern
    unsigned quality = 75;
    std::uint8_t subsampling = JPEG_SUBSAMPLE_H2V2;
    bool grey = false;
    std::optional<Density> density;
    bool strip = false;
    bool noAutoOrient = false;  // keep the stored row order of an oriented TIFF
    std::uint64_t maxMemory = kDefaultMaxMemory;
    unsigned jobs = 0;  // 0: chosen from the inputs and the processors
    // Threads for one large image (--threads); 0: the processors the jobs
    // leave. Main sets the number each image may use.
    unsigned threads = 0;
    TranscodeOptions transcode;  // --optimize, --progressive, --restart
    bool measure = false;
    bool force = false;
    bool verbose = false;
    bool quiet = false;  // no summary line, no progress line
    std::vector<std::string> inputs;
};

// One option: its names, how the help shows it, and what it sets.
struct OptionEntry {
    enum class Action : std::uint8_t { kSet, kHelp, kVersion };
    char shortName;             // '\0': a long name only
    std::string_view longName;  // without its dashes
    std::string_view alias;     // a second long name, or empty
    std::string_view value;     // the value's name in the help; empty for a flag
    std::string_view help;      // the description, lines separated by '\n'
    Action action;
    // Sets the option from its value (empty for a flag); throws UsageError
    // on a value it cannot take.
    void (*apply)(Options &options, const std::string &value);
};

// Every option of the command, in the order of the help.
std::span<const OptionEntry> OptionTable();

// The whole --help text.
std::string HelpText();

struct CommandLine {
    enum class What : std::uint8_t { kRun, kHelp, kVersion };
    What what = What::kRun;
    Options options;  // for kRun
};

// Reads the arguments; throws UsageError when they are wrong. --help and
// --version end the reading where they stand.
CommandLine ParseArguments(int argc, char **argv);

}  // namespace rjtool
