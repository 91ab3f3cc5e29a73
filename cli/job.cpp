// One input's job. Each step's failure has its own type (errors.h), which
// picks the exit status; the job turns it into the input's message.

#include "job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "output.h"
#include "parallel_encode.h"
#include "rasterjpeg.h"
#include "transcode.h"

namespace rjtool {
namespace {

const char *SubsamplingName(const SourceImage &image, std::uint8_t subsampling) {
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

// " with optimal tables", " as progressive scans, with a restart marker
// every 4 MCU rows": what the rewriting did, for the verbose line.
std::string DescribeRewrite(const TranscodeOptions &options) {
    std::string text;
    if (options.progressive) {
        text += " as progressive scans";
    } else if (options.optimize) {
        text += " with optimal tables";
    }
    if (options.restartRows != 0 || options.restartMcus != 0) {
        text += text.empty() ? " with" : ", with";
        text += " a restart marker every ";
        text += options.restartRows != 0 ? std::to_string(options.restartRows) + " MCU rows"
                                         : std::to_string(options.restartMcus) + " MCUs";
    }
    return text;
}

// "12.34": milliseconds for the verbose line.
std::string TwoDecimals(double value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The pages of each input as counted before the run: only where several
// inputs share the naming (no -o) and something is written.
std::vector<std::uint32_t> PagesBeforeTheRun(const Options &options) {
    std::vector<std::uint32_t> pages(options.inputs.size(), 1);
    if (options.measure || options.output || options.inputs.size() < 2) return pages;
    for (std::size_t i = 0; i < pages.size(); ++i)
        pages[i] = CountPages(options.inputs[i]);
    return pages;
}

// A page whose output name an earlier input has: that page fails, the
// input's other pages are still written.
class NameTaken : public OutputFailure {
  public:
    NameTaken(const std::string &message, std::uint32_t pages)
        : OutputFailure(message), pages_(pages) {}
    [[nodiscard]] std::uint32_t pages() const { return pages_; }

  private:
    std::uint32_t pages_;
};

}  // namespace

Jobs::Jobs(const Options &options)
    : options_(options), pool_(options.maxMemory), plan_(options, PagesBeforeTheRun(options)) {
    for (const std::string &input : options.inputs) {
        if (input == kStandardStream) {
            // A file redirected into standard input is an input too.
            struct stat info {};
            if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
                inputIds_.insert(FileId{info.st_dev, info.st_ino});
            }
            continue;
        }
        if (auto id = IdOf(input)) inputIds_.insert(*id);
    }
    toStdout_ =
        !options.measure &&
        std::any_of(options.inputs.begin(), options.inputs.end(), [&](const std::string &i) {
            return OutputPathFor(options, i) == kStandardStream;
        });
}

Report Jobs::Run(std::size_t index) {
    Report report;
    const std::string &input = options_.inputs[index];
    const std::string name = input == kStandardStream ? "standard input" : input;
    try {
        // What no step typed happened while reading.
        RunStep<InputFailure>(name, [&] { Encode(index, name, report); });
    } catch (const JobFailure &failure) {
        if (report.status == kExitOk) report.status = failure.status();
        report.err += "rasterjpeg: " + Printable(failure.what()) + "\n";
    } catch (const std::bad_alloc &) {
        report.status = kExitInput;
        report.err += "rasterjpeg: " + Printable(name) +
                      ": not enough memory for this image (the system refused an "
                      "allocation; --max-memory sets how much the run may take)\n";
    }
    return report;
}

void Jobs::Encode(std::size_t index, const std::string &name, Report &report) {
    const std::string &input = options_.inputs[index];
    const bool fromStdin = input == kStandardStream;
    // What this job holds of the run's memory; declared before everything
    // it counts, so that it is given back after them.
    MemoryBudget budget(pool_, index);
    // A file named on the command line is read where it lies; standard
    // input from a pipe is read into memory first, and cannot be read
    // again: its job waits rather than give way while reading it.
    std::optional<InputSource> source;
    try {
        budget.SetMayGiveWay(!fromStdin);
        source = fromStdin ? InputSource::StandardInput(budget) : InputSource::File(input);
    } catch (const InputError &error) {
        throw InputFailure(name + ": " + error.what());
    }
    const std::uint64_t held = budget.used();  // the bytes of standard input
    report.bytesIn = source->size();
    // A page written to standard output or through a FIFO or device cannot
    // be started again once bytes have gone out: such a job never gives way.
    const std::string first = OutputPathFor(options_, input);
    budget.SetMayGiveWay(
        first != kStandardStream &&
        (options_.output == std::nullopt || KindOfOutput(*options_.output) != OutputKind::kStream));
    std::uint32_t pages = 1;
    std::unique_ptr<DecoderState> state;
    for (std::uint32_t page = 0; page < pages;) {
        try {
            pages = EncodePage(index, name, *source, state, page, budget, report);
        } catch (const NameTaken &taken) {
            report.err += "rasterjpeg: " + Printable(taken.what()) + "\n";
            if (report.status == kExitOk) report.status = taken.status();
            pages = taken.pages();
        } catch (const JobFailure &) {
            if (!budget.RefusedForOthers() || !budget.MayGiveWay()) throw;
            // Other images held the memory and this one gave way: all but
            // standard input's bytes back, then the page again once there
            // is room.
            budget.Release(budget.used() - held);
            budget.WaitForRoom();
            continue;
        }
        budget.Release(budget.used() - held);
        ++page;
    }
}

std::uint32_t Jobs::EncodePage(std::size_t index, const std::string &name, InputSource &source,
                               std::unique_ptr<DecoderState> &state, std::uint32_t page,
                               MemoryBudget &budget, Report &report) {
    const std::string &input = options_.inputs[index];
    EncodeSettings settings;
    settings.quality = static_cast<std::uint8_t>(options_.quality);
    settings.subsampling = options_.subsampling;
    settings.density = options_.density;
    settings.strip = options_.strip;
    // A rewritten JPEG (--optimize, --progressive, --restart) is made whole
    // in memory, then rewritten, then written; it has no size to measure but
    // its own.
    const bool rewrite = options_.transcode.Any();
    std::vector<std::uint8_t> library;
    settings.measure = options_.measure && !rewrite;
    if (rewrite) settings.capture = &library;

    std::string output;
    bool toStdout = false;
    std::unique_ptr<OutputFile> file;
    // Called once the decoder knows the picture, and so the file's page
    // count, which names the outputs.
    auto open = [&](const SourceImage &info) -> OutputFile * {
        const std::uint32_t pages = info.pageCount;
        if (pages > 1 && OutputPathFor(options_, input) == kStandardStream) {
            throw OutputFailure(name + ": has " + std::to_string(pages) +
                                " pages, and standard output takes one JPEG (use "
                                "-o NAME for NAME-1.jpg, NAME-2.jpg, ...)");
        }
        if (options_.measure) return nullptr;  // measuring a rewritten JPEG
        // A FIFO or a device takes one stream: NAME-1, NAME-2 beside it
        // would be new regular files (/dev/null-1), not what was asked for.
        if (pages > 1 && options_.output && KindOfOutput(*options_.output) == OutputKind::kStream) {
            throw OutputFailure(name + ": has " + std::to_string(pages) + " pages, and " +
                                *options_.output +
                                " is a FIFO or a device that takes one JPEG (name a file for "
                                "NAME-1.jpg, NAME-2.jpg, ...)");
        }
        // Decided before the run: which input has a shared output name
        // does not depend on which job runs first.
        const std::string taken = plan_.ConflictOf(index, page, pages);
        if (!taken.empty()) throw NameTaken(taken, pages);
        output = OutputPathFor(options_, input, page, pages);
        toStdout = output == kStandardStream;
        if (!toStdout) CheckOutput(output);
        try {
            file = std::make_unique<OutputFile>(output, options_.force);
        } catch (const OutputError &error) {
            throw OutputFailure(output + ": " + error.what());
        }
        return file.get();
    };
    JpegStreamSink sink(settings, budget, open);
    ParallelSink parallel(sink, settings, budget, options_.threads);
    const std::string where = page > 0 ? name + " page " + std::to_string(page + 1) : name;
    RunStep<InputFailure>(where, [&] {
        try {
            const DecodeContext context{budget, options_.grey, page, !options_.noAutoOrient,
                                        &state};
            StreamImage(source, context, parallel);
            source.CheckUnchanged();
        } catch (const InputError &error) {
            throw InputFailure(where + ": " + error.what());
        } catch (const EncoderError &error) {
            throw EncoderFailure(where + ": " + error.what());
        } catch (const OutputError &error) {
            throw OutputFailure((toStdout ? "standard output" : output) + ": " + error.what());
        }
    });
    const SourceImage &image = sink.info();
    const std::string label =
        image.pageCount > 1 ? name + " page " + std::to_string(page + 1) : name;
    for (const std::string &warning : sink.warnings()) {
        report.err.append("rasterjpeg: ")
            .append(Printable(label))
            .append(": ")
            .append(warning)
            .append("\n");
    }
    // Decoders built on libjpeg refuse sides over 65500 pixels; the JPEG is
    // valid, so it is written, with a warning.
    if (!options_.measure && (image.width > kJpegLibMaxSide || image.height > kJpegLibMaxSide)) {
        report.err += "rasterjpeg: warning: " + Printable(label) + ": " +
                      std::to_string(image.width) + " x " + std::to_string(image.height) +
                      " pixels; decoders built on libjpeg (libjpeg-turbo among them) refuse "
                      "sides over 65500 pixels\n";
    }
    std::uint64_t bytes = sink.bytes();
    double rewriteMs = 0;
    std::vector<std::uint8_t> rewritten;
    if (rewrite) {
        const auto start = std::chrono::steady_clock::now();
        rewritten = RunStep<EncoderFailure>(
            label, [&] { return Transcode(label, library, options_.transcode, budget); });
        rewriteMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        library = {};
        bytes = rewritten.size();
    }
    if (options_.measure) {
        report.out += Printable(label) + ": " + std::to_string(bytes) + " bytes\n";
        return image.pageCount;
    }

    RunStep<OutputFailure>(label, [&] {
        try {
            if (!toStdout) CheckNotWrittenBefore(output);
            if (rewrite) file->Write(rewritten);
            file->Commit();
            if (!toStdout) {
                if (auto id = IdOf(output)) {
                    const std::lock_guard<std::mutex> lock(writtenMutex_);
                    written_.insert(*id);
                }
            }
        } catch (const OutputError &error) {
            throw OutputFailure((toStdout ? "standard output" : output) + ": " + error.what());
        }
        report.bytesOut += bytes;

        if (options_.verbose) {
            for (const std::string &note : sink.notes())
                report.out += Printable(label) + ": " + Printable(note) + "\n";
            std::string line = label;
            line += " -> ";
            line += toStdout ? std::string("standard output") : output;
            line += ": " + std::to_string(image.width) + "x" + std::to_string(image.height) + " ";
            line += image.format;
            line += image.direct ? " (rows used in place), " : " (converted), ";
            line += SubsamplingName(image, options_.subsampling);
            line += ", quality " + std::to_string(options_.quality) + ": ";
            line += std::to_string(bytes) + " bytes, encoded in ";
            line += TwoDecimals(sink.encodeMs()) + " ms";
            line += parallel.threadsUsed() > 0
                        ? " (on " + std::to_string(parallel.threadsUsed()) + " threads)"
                        : " (in one pass, bands of " + std::to_string(sink.bandRows()) + " rows)";
            if (rewrite) {
                line += ", rewritten from " + std::to_string(sink.bytes()) + " bytes" +
                        DescribeRewrite(options_.transcode) + " in " + TwoDecimals(rewriteMs) +
                        " ms";
            }
            report.out += Printable(line) + "\n";
        }
    });
    return image.pageCount;
}

void Jobs::CheckOutput(const std::string &output) {
    const std::optional<FileId> id = IdOf(output);
    if (id && inputIds_.count(*id) != 0) {
        throw OutputFailure(output + ": is an input file and is never overwritten");
    }
    CheckNotWrittenBefore(output);
    try {
        CheckOutputTarget(output, options_.force);
    } catch (const OutputError &error) {
        throw OutputFailure(output + ": " + error.what());
    }
}

// Another name for a file this run wrote (a link, another spelling).
void Jobs::CheckNotWrittenBefore(const std::string &output) {
    const std::optional<FileId> id = IdOf(output);
    const std::lock_guard<std::mutex> lock(writtenMutex_);
    if (id && written_.count(*id) != 0) {
        throw OutputFailure(output + ": was already written from another input of this run");
    }
}

}  // namespace rjtool
