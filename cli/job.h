// One input's job: read, decode, encode and write its JPEG (one per page),
// and the state that the jobs of one run share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "encode.h"
#include "errors.h"
#include "image.h"
#include "memory_budget.h"
#include "options.h"
#include "output_names.h"

namespace rjtool {

// The longest side that libjpeg's decoders accept (JPEG_MAX_DIMENSION).
inline constexpr std::uint32_t kJpegLibMaxSide = 65500;

// What one job leaves for the main thread to print, in input order.
struct Report {
    int status = kExitOk;
    std::string out;  // for standard output (standard error when it carries a JPEG)
    std::string err;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
};

class Jobs {
  public:
    explicit Jobs(const Options &options);

    // The most memory the jobs held at once.
    [[nodiscard]] std::uint64_t peakMemory() const { return pool_.peak(); }

    // Whether informational lines must keep off standard output.
    [[nodiscard]] bool jpegOnStdout() const { return toStdout_; }

    // The job of options.inputs[index]. Safe to call from several threads
    // for different inputs. Every failure is in the report, none escapes
    // but an exhausted memory while writing the report itself.
    Report Run(std::size_t index);

  private:
    void Encode(std::size_t index, const std::string &name, Report &report);
    // The pages from nextPage on, which moves past each page written.
    void EncodePages(std::size_t index, const std::string &name, std::span<const std::uint8_t> file,
                     MemoryBudget &budget, std::uint32_t &nextPage, Report &report);
    [[nodiscard]] SourceImage Decode(std::span<const std::uint8_t> file, MemoryBudget &budget,
                                     std::uint32_t page) const;
    void EncodePage(std::size_t index, const std::string &label, const SourceImage &image,
                    MemoryBudget &budget, std::uint32_t page, std::uint32_t pages, Report &report);
    void CheckOutput(const std::string &output);
    void CheckNotWrittenBefore(const std::string &output);

    const Options &options_;
    // --max-memory, for all the jobs together.
    MemoryPool pool_;
    OutputPlan plan_;
    std::set<FileId> inputIds_;
    bool toStdout_ = false;
    std::mutex writtenMutex_;
    std::set<FileId> written_;
};

}  // namespace rjtool
