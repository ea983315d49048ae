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

std::vector<BatchJob> batchJobs(const std::vector<std::string>& inputs, const BatchNaming& naming,
                                std::string* error) {
    std::vector<BatchJob> jobs;
    for (const std::string& input : inputs) {
        std::filesystem::path name = fsPath(input);
        if (naming.folder.empty()) {
            // Beside the input: only its extension changes.
        } else if (naming.parents) {
            // The input's path under the folder, without its root (a/b.ras,
            // /srv/a/b.ras and C:\\a\\b.ras all keep a/b.ras); a path climbing
            // out of its start would write outside the folder.
            name = name.lexically_normal().relative_path();
            if (!name.empty() && *name.begin() == "..") {
                *error = input + ": --parents keeps the path of each FILE under -o DIR, and this one climbs above "
                                 "where it starts (give it as a path without '..')";
                return {};
            }
            name = fsPath(naming.folder) / name;
        } else {
            name = fsPath(naming.folder) / name.filename();
        }
        name.replace_extension(fsPath("." + naming.extension));
        jobs.push_back(BatchJob{input, utf8Path(name)});
    }
    return jobs;
}

namespace {

// The form two names of one file share: the same spelling once "." and ".."
// are taken out, and on Windows in either case.
std::string comparableName(const std::string& path) {
    std::string name = utf8Path(fsPath(path).lexically_normal());
#ifdef _WIN32
    for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
#endif
    return name;
}

}  // namespace

std::string outputClashes(const std::vector<BatchJob>& jobs, const BatchNaming& naming) {
    std::map<std::string, size_t> firstOwner;
    std::string words;
    bool foldersDiffer = false;
    size_t clashes = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto [at, inserted] = firstOwner.emplace(comparableName(jobs[i].output), i);
        if (inserted) continue;
        const BatchJob& first = jobs[at->second];
        if (++clashes <= 3) {
            words += (words.empty() ? "" : "; ") + first.input + " and " + jobs[i].input + " would both write " +
                     jobs[i].output;
        }
        foldersDiffer = foldersDiffer || comparableName(utf8Path(fsPath(first.input).parent_path())) !=
                                             comparableName(utf8Path(fsPath(jobs[i].input).parent_path()));
    }
    // An output that is another FILE would be replaced while it is read, or
    // before: refused too (a FILE that is its own output says so as it runs).
    std::map<std::string, size_t> inputs;
    for (size_t i = 0; i < jobs.size(); ++i) inputs.emplace(comparableName(jobs[i].input), i);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto read = inputs.find(comparableName(jobs[i].output));
        if (read == inputs.end() || read->second == i) continue;
        return jobs[i].input + " would write " + jobs[i].output + ", which is " + jobs[read->second].input +
               ", also to be converted; write the outputs under -o DIR";
    }
    if (clashes == 0) return std::string();
    if (clashes > 3) words += " (and " + std::to_string(clashes - 3) + " more)";
    if (foldersDiffer && !naming.folder.empty() && !naming.parents) {
        words += "; --parents keeps each FILE's folders under -o DIR, so that they stay apart";
    } else if (foldersDiffer && naming.folder.empty()) {
        words += "; write them under -o DIR --parents, which keeps their folders apart";
    } else {
        words += "; convert one of them on its own, under a name of its own";
    }
    return words;
}

bool makeOutputFolders(const std::string& output, std::string* error) {
    const std::filesystem::path folder = fsPath(output).parent_path();
    if (folder.empty()) return true;
    std::error_code failure;
    if (std::filesystem::is_directory(folder, failure)) return true;
    if (!std::filesystem::create_directories(folder, failure) && failure) {
        *error = "cannot create the folder " + utf8Path(folder) + ": " + failure.message();
        return false;
    }
    return true;
}

std::vector<BatchFailure> runBatch(const std::vector<BatchJob>& jobs, unsigned threads, const BatchWork& work,
                                   std::FILE* progress) {
    std::vector<std::string> errors(jobs.size());
    std::vector<char> failed(jobs.size(), 0);
    std::atomic<size_t> next{0};
    // Counted under the lock that prints them: counted apart, two threads
    // could print their counts in the other order, and the line go backwards.
    size_t done = 0;
    size_t failedCount = 0;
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
            std::lock_guard<std::mutex> guard(progressLock);
            ++done;
            if (failed[i]) ++failedCount;
            if (progress != nullptr) {
                std::fprintf(progress, "\r%zu of %zu files: %zu converted, %zu failed", done, jobs.size(),
                             done - failedCount, failedCount);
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
