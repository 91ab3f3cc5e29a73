// One input's job. Each step's failure has its own type (errors.h), which
// picks the exit status; the job turns it into the input's message.

#include "job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "jpeg_metadata.h"
#include "output.h"
#include "rasterjpeg.h"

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

// "12.34": milliseconds for the verbose line.
std::string TwoDecimals(double value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

namespace {

// The pages of each input as counted before the run: only where several
// inputs share the naming (no -o) and something is written.
std::vector<std::uint32_t> PagesBeforeTheRun(const Options &options) {
    std::vector<std::uint32_t> pages(options.inputs.size(), 1);
    if (options.measure || options.output || options.inputs.size() < 2) return pages;
    for (std::size_t i = 0; i < pages.size(); ++i)
        pages[i] = CountPages(options.inputs[i]);
    return pages;
}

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
    // Declared first, so that it is given back after every buffer it counts.
    MemoryBudget budget(pool_, index);
    std::vector<std::uint8_t> file;
    bool read = false;
    std::uint64_t fileBytes = 0;  // what the file's buffer holds of the budget
    std::uint32_t nextPage = 0;
    for (;;) {
        // Each step either finishes the job, throws its failure, or finds
        // that it gave way to other images (refusedForOthers).
        if (!read) {
            try {
                // Standard input cannot be read again: its job waits
                // rather than give way while reading it.
                budget.SetMayGiveWay(!fromStdin);
                file = fromStdin ? ReadStandardInput(budget) : ReadInputFile(input, budget);
                budget.SetMayGiveWay(true);
                read = true;
                fileBytes = budget.used();
                report.bytesIn = file.size();
            } catch (const InputError &error) {
                if (!budget.refusedForOthers()) throw InputFailure(name + ": " + error.what());
            }
        }
        if (read) {
            try {
                EncodePages(index, name, file, budget, nextPage, report);
                return;
            } catch (const InputFailure &) {
                if (!budget.refusedForOthers()) throw;
            }
        }
        // Other images held the memory and this one gave way: everything
        // back (but standard input's bytes, which cannot be read again),
        // then again from the page it stopped at once there is room.
        if (!fromStdin) {
            file = {};
            read = false;
        }
        budget.Release(budget.used() - (read ? fileBytes : 0));
        budget.WaitForRoom();
    }
}

void Jobs::EncodePages(std::size_t index, const std::string &name,
                       std::span<const std::uint8_t> file, MemoryBudget &budget,
                       std::uint32_t &nextPage, Report &report) {
    const std::string &input = options_.inputs[index];
    // What the file's bytes take; the rest is the pages' and given back
    // between them.
    const std::uint64_t fileBytes = budget.used();
    std::optional<SourceImage> image;
    std::uint32_t pages = nextPage + 1;  // until the first page read says
    for (std::uint32_t page = nextPage; page < pages; ++page) {
        image.reset();
        budget.Release(budget.used() - fileBytes);
        try {
            image = Decode(file, budget, page);
        } catch (const InputError &error) {
            throw InputFailure((page > 0 ? name + " page " + std::to_string(page + 1) : name) +
                               ": " + error.what());
        }
        pages = image->pageCount;
        if (pages > 1 && OutputPathFor(options_, input) == kStandardStream && !options_.measure) {
            throw OutputFailure(name + ": has " + std::to_string(pages) +
                                " pages, and standard output takes one JPEG (use "
                                "-o NAME for NAME-1.jpg, NAME-2.jpg, ...)");
        }
        // A FIFO or a device takes one stream: NAME-1, NAME-2 beside it
        // would be new regular files (/dev/null-1), not what was asked for.
        if (pages > 1 && options_.output && !options_.measure &&
            KindOfOutput(*options_.output) == OutputKind::kStream) {
            throw OutputFailure(name + ": has " + std::to_string(pages) + " pages, and " +
                                *options_.output +
                                " is a FIFO or a device that takes one JPEG (name a file for "
                                "NAME-1.jpg, NAME-2.jpg, ...)");
        }
        // Decided before the run: which input has a shared output name does
        // not depend on which job runs first. A page whose name another
        // input has fails alone; the other pages are still written.
        const std::string conflict = plan_.ConflictOf(index, page, pages);
        if (!conflict.empty()) {
            if (pages == 1) throw OutputFailure(conflict);
            report.err += "rasterjpeg: " + Printable(conflict) + "\n";
            if (report.status == kExitOk) report.status = kExitOutput;
            nextPage = page + 1;
            continue;
        }
        const std::string label = pages > 1 ? name + " page " + std::to_string(page + 1) : name;
        EncodePage(index, label, *image, budget, page, pages, report);
        nextPage = page + 1;
    }
}

SourceImage Jobs::Decode(std::span<const std::uint8_t> file, MemoryBudget &budget,
                         std::uint32_t page) const {
    DecodeOptions decode;
    decode.maxMemory = options_.maxMemory;
    decode.grey = options_.grey;
    decode.budget = &budget;
    return DecodeImage(file, decode, page);
}

void Jobs::EncodePage(std::size_t index, const std::string &label, const SourceImage &image,
                      MemoryBudget &budget, std::uint32_t page, std::uint32_t pages,
                      Report &report) {
    const std::string &input = options_.inputs[index];
    const std::string output = OutputPathFor(options_, input, page, pages);
    const bool toStdout = output == kStandardStream;
    // Decoders built on libjpeg refuse sides over 65500 pixels; the JPEG
    // is valid, so it is written, with a warning.
    if (image.width > kJpegLibMaxSide || image.height > kJpegLibMaxSide) {
        report.err += "rasterjpeg: warning: " + Printable(label) + ": " +
                      std::to_string(image.width) + " x " + std::to_string(image.height) +
                      " pixels; decoders built on libjpeg (libjpeg-turbo among them) refuse "
                      "sides over 65500 pixels\n";
    }
    if (!options_.measure && !toStdout) CheckOutput(output);

    EncodeSettings settings;
    settings.quality = static_cast<std::uint8_t>(options_.quality);
    settings.subsampling = options_.subsampling;
    settings.exactSize = options_.exactSize;
    settings.measureOnly = options_.measure;
    Encoded encoded = RunStep<EncoderFailure>(label, [&] {
        Encoded result = EncodeImage(label, image, settings, budget);
        if (options_.measure) return result;
        const std::optional<Density> density = options_.density ? options_.density : image.density;
        const std::span<const std::uint8_t> icc =
            options_.strip ? std::span<const std::uint8_t>() : std::span(image.iccProfile);
        if (density || !icc.empty()) {
            try {
                budget.Reserve(result.jpeg.size() + icc.size() + 65536,
                               "the JPEG with its metadata");
                result.jpeg = ApplyJpegMetadata(result.jpeg, density, icc);
            } catch (const InputError &error) {
                throw InputFailure(label + ": " + error.what());
            }
        }
        return result;
    });
    if (options_.measure) {
        report.out += Printable(label) + ": " + std::to_string(encoded.measuredSize) + " bytes\n";
        return;
    }

    RunStep<OutputFailure>(label, [&] {
        try {
            if (toStdout) {
                WriteStandardOutput(encoded.jpeg);
            } else {
                CheckNotWrittenBefore(output);
                WriteOutputFile(output, encoded.jpeg, options_.force);
                if (auto id = IdOf(output)) {
                    const std::lock_guard<std::mutex> lock(writtenMutex_);
                    written_.insert(*id);
                }
            }
        } catch (const OutputError &error) {
            throw OutputFailure((toStdout ? "standard output" : output) + ": " + error.what());
        }
        report.bytesOut += encoded.jpeg.size();

        if (options_.verbose) {
            std::string line = label;
            line += " -> ";
            line += toStdout ? std::string("standard output") : output;
            line += ": " + std::to_string(image.width) + "x" + std::to_string(image.height) + " ";
            line += image.format;
            line += image.direct ? " (rows used in place), " : " (converted), ";
            line += SubsamplingName(image, options_.subsampling);
            line += ", quality " + std::to_string(options_.quality) + ": ";
            line += std::to_string(encoded.jpeg.size()) + " bytes, encoded in ";
            line += TwoDecimals(encoded.encodeMs) + " ms";
            line += encoded.measured
                        ? " (measured first in " + TwoDecimals(encoded.measureMs) + " ms)"
                        : std::string(" (in one pass)");
            report.out += Printable(line) + "\n";
        }
    });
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
