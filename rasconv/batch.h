// Many conversions at once, on a pool of threads sharing one loaded filter:
// the filter keeps no state between calls, so calls on different files may
// run side by side.
#ifndef RASCONV_BATCH_H
#define RASCONV_BATCH_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace rasconv {

struct BatchJob {
    std::string input;
    std::string output;
};

struct BatchFailure {
    std::string input;
    std::string message;
};

using BatchWork = std::function<bool(const BatchJob& job, std::string* error)>;

// The output of each input: its name with the extension replaced, in folder.
std::vector<BatchJob> batchJobs(const std::vector<std::string>& inputs, const std::string& folder,
                                const std::string& extension);

// Runs every job on threads threads (at least 1); a progress line goes to
// progress when it is not null.  Returns the failures in input order.
std::vector<BatchFailure> runBatch(const std::vector<BatchJob>& jobs, unsigned threads, const BatchWork& work,
                                   std::FILE* progress);

}  // namespace rasconv

#endif  // RASCONV_BATCH_H
