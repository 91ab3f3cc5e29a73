// rasterjpeg: encodes BMP, PBM/PGM/PPM/PAM, PNG and TIFF files to JPEG
// through the library's band encoder, as a driver rendering in bands uses it.
//
// Each input is one job (job.h): read and decoded a band of rows at a time
// within the image's memory budget, each band encoded (encode.h) and its
// bytes written (output.h) as they come. Jobs run
// on several threads when there are several inputs (batch.h); their
// messages are printed in the order of the inputs, whatever order they
// finish in. The options, their parsing and the help come from one table
// (options.h).

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "batch.h"
#include "errors.h"
#include "job.h"
#include "memory_budget.h"
#include "options.h"
#include "output.h"

#ifndef RASTERJPEG_VERSION
#define RASTERJPEG_VERSION "unknown"
#endif

namespace {

using namespace rjtool;

int Main(int argc, char **argv) {
    CommandLine command;
    try {
        command = ParseArguments(argc, argv);
    } catch (const UsageError &error) {
        (void)std::fprintf(stderr, "rasterjpeg: %s\nTry 'rasterjpeg --help'.\n", error.what());
        return kExitUsage;
    }
    if (command.what == CommandLine::What::kHelp) {
        (void)std::fputs(HelpText().c_str(), stdout);
        return kExitOk;
    }
    if (command.what == CommandLine::What::kVersion) {
        std::printf("rasterjpeg %s\n", RASTERJPEG_VERSION);
        return kExitOk;
    }
    Options &options = command.options;
    if (options.directory) {
        std::error_code error;
        const bool folder = std::filesystem::is_directory(*options.directory, error);
        if (!folder) {
            const std::string why = error
                                        ? "cannot be used as the output folder: " + error.message()
                                        : std::string("is not an existing folder");
            (void)std::fprintf(stderr, "rasterjpeg: %s: %s\n", options.directory->c_str(),
                               why.c_str());
            return kExitUsage;
        }
    }

    InstallOutputSignalHandlers();
    const unsigned processors = ProcessorCount();
    unsigned threads = options.jobs;
    if (threads == 0) threads = options.inputs.size() > 1 ? std::min(processors, kMaxJobs) : 1;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, options.inputs.size()));
    // Never more threads than processors in all: each image gets its share
    // of what the jobs leave, and --threads asks for at most that.
    const unsigned share = std::max(1U, processors / threads);
    options.threads = options.threads == 0 ? share : std::min(options.threads, share);
    Jobs jobs(options);
    return RunBatch(options, jobs, threads);
}

}  // namespace

int main(int argc, char **argv) {
    // Nothing escapes: an exception here (memory for the command line
    // itself, say) is one line and a failure status, not an abort.
    if (!OpenStandardDescriptors()) return kExitOutput;
    ReturnLargeBuffersToTheSystem();
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc &) {
        (void)std::fputs("rasterjpeg: not enough memory to start\n", stderr);
    } catch (const std::exception &error) {
        (void)std::fprintf(stderr, "rasterjpeg: %s\n", error.what());
    }
    return kExitInput;
}
