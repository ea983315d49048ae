#include "batch.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform.h"

namespace rasconv {
using namespace rashost;

std::vector<BatchJob> batchJobs(const std::vector<std::string>& inputs, const std::string& folder,
                                const std::string& extension) {
    std::vector<BatchJob> jobs;
    for (const std::string& input : inputs) {
        std::filesystem::path name = fsPath(input).filename();
        name.replace_extension(fsPath("." + extension));
        jobs.push_back(BatchJob{input, utf8Path(fsPath(folder) / name)});
    }
    return jobs;
}

std::vector<BatchFailure> runBatch(const std::vector<BatchJob>& jobs, unsigned threads, const BatchWork& work,
                                   std::FILE* progress) {
    std::vector<std::string> errors(jobs.size());
    std::vector<char> failed(jobs.size(), 0);
    // Two inputs of the same name would race for one output file.
    std::map<std::string, size_t> firstOwner;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto [at, inserted] = firstOwner.emplace(jobs[i].output, i);
        if (!inserted) {
            failed[i] = 1;
            errors[i] = jobs[i].input + ": its output " + jobs[i].output + " is also the output of " +
                        jobs[at->second].input;
        }
    }

    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<size_t> failedCount{0};
    std::mutex progressLock;
    auto worker = [&]() {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            if (!failed[i]) {
                std::string error;
                bool ok;
                // One file that cannot have its memory fails alone; the
                // others go on.  Its temporary file, if any, is still listed
                // and goes at exit.
                try {
                    ok = work(jobs[i], &error);
                } catch (const std::bad_alloc&) {
                    ok = false;
                    error = jobs[i].input + ": out of memory";
                } catch (const std::length_error&) {
                    ok = false;
                    error = jobs[i].input + ": out of memory";
                }
                if (!ok) {
                    failed[i] = 1;
                    errors[i] = error;
                }
            }
            if (failed[i]) failedCount.fetch_add(1);
            const size_t finished = done.fetch_add(1) + 1;
            if (progress != nullptr) {
                std::lock_guard<std::mutex> guard(progressLock);
                const size_t failedSoFar = failedCount.load();
                std::fprintf(progress, "\r%zu of %zu files: %zu converted, %zu failed", finished, jobs.size(),
                             finished - failedSoFar, failedSoFar);
                std::fflush(progress);
            }
        }
    };
    const unsigned count = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < count; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();
    if (progress != nullptr && !jobs.empty()) std::fputc('\n', progress);

    std::vector<BatchFailure> failures;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (failed[i]) failures.push_back(BatchFailure{jobs[i].input, errors[i]});
    }
    return failures;
}

}  // namespace rasconv
