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

// Where the outputs go: into folder (flat, or at each input's path with
// parents), or beside each input when folder is empty.
struct BatchNaming {
    std::string folder;
    bool parents = false;
    std::string extension;
};

// The output of each input: its name with the extension replaced, where
// naming says.  An input whose path would leave the folder (../a.ras with
// parents) gets no job: *error says which, and the list is empty.
std::vector<BatchJob> batchJobs(const std::vector<std::string>& inputs, const BatchNaming& naming,
                                std::string* error);

// The inputs that would write one output, in words, or empty when none do:
// found before anything is converted, so that neither is half done.
std::string outputClashes(const std::vector<BatchJob>& jobs, const BatchNaming& naming);

// Makes the folders output is written into, when they are missing.
bool makeOutputFolders(const std::string& output, std::string* error);

// Runs every job on threads threads (at least 1); a progress line goes to
// progress when it is not null.  Returns the failures in input order.
std::vector<BatchFailure> runBatch(const std::vector<BatchJob>& jobs, unsigned threads, const BatchWork& work,
                                   std::FILE* progress);

}  // namespace rasconv

#endif  // RASCONV_BATCH_H
