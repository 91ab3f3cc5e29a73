// The batch: every input's job on a few threads, their messages printed in
// the order of the inputs.
#pragma once

#include "job.h"
#include "options.h"

namespace rjtool {

// Processors this process may run on.
unsigned ProcessorCount();

// Runs every input's job on up to threadCount threads and prints each report
// in input order as soon as it and all before it are done; then the
// summary line. Returns the exit status of the first failure, or 0.
int RunBatch(const Options &options, Jobs &jobs, unsigned threadCount);

}  // namespace rjtool
