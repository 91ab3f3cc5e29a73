// The batch and its threads. Nothing a job does can end the batch: every
// failure, an exhausted address space included, becomes that input's
// message and exit status, and the next input is tried.

#include "batch.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "output_names.h"

namespace rjtool {
namespace {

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
    // True while a progress line stands on the terminal, so that Clear sends its escape sequence
    // only after a Show that printed something.
    bool shown_ = false;
};

}  // namespace

// Asks for the affinity mask first, so a process confined to some of the processors gets that
// smaller count. If the call fails, the hardware count stands in, and an unknown count of 0
// becomes 1.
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

int RunBatch(const Options &options, Jobs &jobs, unsigned threadCount) {
    const std::size_t total = options.inputs.size();
    Progress progress(total, total > 1 && !options.quiet && ::isatty(STDERR_FILENO) != 0);
    // When a JPEG goes to standard output, the reports move to standard error so that their text
    // cannot mix with the image bytes.
    FILE *info = jobs.WritesJpegToStdout() ? stderr : stdout;
    const auto start = std::chrono::steady_clock::now();

    // One slot per input, empty until its job ends. The mutex guards the slots, and the vector is
    // never resized while threads use it.
    std::vector<std::optional<Report>> reports(total);
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        // The atomic increment gives each index to one thread only. Each thread stops at its first
        // index past the end, so 3 inputs on 2 threads leave next at 5.
        for (std::size_t i = next++; i < total; i = next++) {
            Report report;
            try {
                report = jobs.Run(i);
            } catch (...) {
                // Memory ran out even for the message: the status alone.
                report = Report{};
                report.status = kExitInput;
            }
            // Taken only after the job has run, so jobs run in parallel and just the hand-over is
            // serialized.
            const std::lock_guard<std::mutex> lock(mutex);
            reports[i] = std::move(report);
            done.notify_all();
        }
    };

    std::vector<std::thread> threads;
    if (threadCount > 1) {
        threads.reserve(threadCount);
        for (unsigned t = 0; t < threadCount; ++t) {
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
            // The predicate is tested before sleeping, so a report stored earlier is not missed,
            // and a wake-up for another input just waits again.
            done.wait(lock, [&] { return reports[i].has_value(); });
            // Moved out under the lock, so the slow printing below does not hold up the workers.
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
                               Printable(options.inputs[i]).c_str());
        }
        if (report.status != kExitOk) ++failures;
        // Keeps the first failure in input order, not in time: statuses 0, 4, 1 return 4, with two
        // failures counted.
        if (status == kExitOk) status = report.status;
        bytesIn += report.bytesIn;
        bytesOut += report.bytesOut;
        // Names the input waited for next: after the first of three, [1/3] and the second name.
        if (i + 1 < total) progress.Show(i + 1, Printable(options.inputs[i + 1]));
    }
    // A std::thread destroyed while still joinable would terminate the program.
    for (std::thread &thread : threads)
        thread.join();
    progress.Clear();

    // A single input gets the summary only when verbose, and quiet overrides both conditions.
    if ((total > 1 || options.verbose) && !options.quiet) {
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

}  // namespace rjtool
