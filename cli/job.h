// One input's job: read, decode, encode and write its JPEG (one per page),
// and the state that the jobs of one run share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

    // Whether informational lines must keep off standard output.
    [[nodiscard]] bool WritesJpegToStdout() const { return toStdout_; }

    // The job of options.inputs[index]. Safe to call from several threads
    // for different inputs. Every failure is in the report, none escapes
    // but an exhausted memory while writing the report itself.
    Report Run(std::size_t index);

  private:
    void Encode(std::size_t index, const std::string &name, Report &report);
    // One page, streamed from the decoder through the band encoder into its
    // output. Returns the file's page count.
    std::uint32_t EncodePage(std::size_t index, const std::string &name, InputSource &source,
                             std::unique_ptr<DecoderState> &state, std::uint32_t page,
                             MemoryBudget &budget, Report &report);
    void CheckOutput(const std::string &output);
    void CheckNotWrittenBefore(const std::string &output);

    const Options &options_;
    // --max-memory, for all the jobs together.
    MemoryPool pool_;
    // Every output name, decided before the first job starts.
    OutputPlan plan_;
    std::set<FileId> inputIds_;
    bool toStdout_ = false;
    std::mutex writtenMutex_;
    std::set<FileId> written_;
};

}  // namespace rjtool
