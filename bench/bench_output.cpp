// What making an output file safely costs: the same bytes written through
// the host library's output target with and without flushing to the disk
// (the file before the rename, the folder after), against a plain write of
// the file under its final name, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "output_target.h"
#include "platform.h"

namespace {

// A folder of the run's own on the temporary folder's file system (flushing
// costs what that file system makes it cost), removed at exit.
struct ScratchFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("bench-output-" + std::to_string(rashost::processId()));
    ScratchFolder() { std::filesystem::create_directories(path); }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::string scratchFolder() {
    static const ScratchFolder folder;
    return rashost::utf8Path(folder.path);
}

// state.range(0): bytes a file; arg 1: 0 plain write, 1 safe without
// flushing, 2 safe and durable.
void BM_WriteOutput(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    const int64_t mode = state.range(1);
    const std::vector<char> data(bytes, 'x');
    const std::string path = scratchFolder() + "/out.bin";
    for (auto _ : state) {
        if (mode == 0) {
            std::FILE* file = std::fopen(path.c_str(), "wb");
            std::fwrite(data.data(), 1, data.size(), file);
            std::fclose(file);
            continue;
        }
        rashost::OutputTarget target;
        std::string error;
        target.durable = mode == 2;
        if (!rashost::planOutputTarget(path, &target, &error) || !rashost::openOutputTarget(&target, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::fwrite(data.data(), 1, data.size(), target.temporary.file);
        if (!rashost::commitOutputTarget(&target, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetLabel(mode == 0   ? "plain write"
                   : mode == 1 ? "temporary + rename"
                               : "temporary + fsync + rename + fsync folder");
}

BENCHMARK(BM_WriteOutput)->ArgsProduct({{16 << 10, 1 << 20}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
