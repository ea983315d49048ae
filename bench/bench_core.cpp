// The core library's services the filter leans on hardest, through the
// shared library as the filter calls them:
//   fill/N              coreFill once per run of N bytes over a 256 KiB area,
//                       beside a call of the C library's memset per run (what
//                       coreFill was before its short path)
//   fill/mixed/N        the same with runs of 1 to N bytes in an order that
//                       cannot be predicted
//   alloc_touch/fresh/M coreAlloc of M MiB, every byte written, coreFree, and
//                       the thread's kept blocks given back: what one process
//                       converting one file pays for its pages
//   alloc_touch/reused/M the same with the freed block kept for the thread:
//                       what each file after the first costs a batch
// The alloc_touch pair runs beside memset of an M MiB block already written.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_beside.h"
#include "core_diagnostics.h"

namespace {

constexpr size_t kFillArea = size_t{256} << 10;
constexpr char16_t kSource[] = u"bench\\bench_core";

// Through a pointer the compiler cannot see through, a real call per run.
void* (*volatile libcMemset)(void*, int, size_t) = std::memset;

void fillRuns(benchmark::State& state) {
    const auto run = static_cast<size_t>(state.range(0));
    const size_t runs = kFillArea / run;
    std::vector<uint8_t> area(kFillArea, 0x5A);
    std::vector<uint8_t> reference(kFillArea, 0x5A);
    bench::runBeside(
        state, runs * run, "memset",
        [&] {
            uint8_t* out = area.data();
            for (size_t i = 0; i < runs; ++i, out += run) coreFill(out, static_cast<int32_t>(i), run);
            benchmark::ClobberMemory();
        },
        [&] {
            uint8_t* out = reference.data();
            for (size_t i = 0; i < runs; ++i, out += run) libcMemset(out, static_cast<int>(i), run);
            benchmark::ClobberMemory();
        });
    state.counters["runs"] = static_cast<double>(runs);
}

// Runs of lengths 1 to N in an order nothing can predict (a fixed
// pseudo-random sequence), as a decoder's runs come: where a fill of one
// length repeated is predicted perfectly, this shows what branches on the
// length cost.
void fillMixedRuns(benchmark::State& state) {
    const auto longest = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> lengths;
    size_t total = 0;
    uint32_t seed = 12345;
    while (total + longest <= kFillArea) {
        seed = seed * 1103515245u + 12345u;
        lengths.push_back(1 + (seed >> 16) % longest);
        total += lengths.back();
    }
    std::vector<uint8_t> area(kFillArea, 0x5A);
    std::vector<uint8_t> reference(kFillArea, 0x5A);
    bench::runBeside(
        state, total, "memset",
        [&] {
            uint8_t* out = area.data();
            for (size_t i = 0; i < lengths.size(); out += lengths[i], ++i) {
                coreFill(out, static_cast<int32_t>(i), lengths[i]);
            }
            benchmark::ClobberMemory();
        },
        [&] {
            uint8_t* out = reference.data();
            for (size_t i = 0; i < lengths.size(); out += lengths[i], ++i) {
                libcMemset(out, static_cast<int>(i), lengths[i]);
            }
            benchmark::ClobberMemory();
        });
    state.counters["runs"] = static_cast<double>(lengths.size());
}

void allocTouch(benchmark::State& state, bool reuse) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    std::vector<uint8_t> reference(bytes, 0x5A);
    coreReleaseCachedBlocks();
    if (reuse) {
        // The block of the file before, as a batch thread has it.
        void* first = coreAlloc(1, bytes, __LINE__, kSource);
        if (first != nullptr) std::memset(first, 0x33, bytes);
        coreFree(first, __LINE__, kSource);
    }
    bench::runBeside(
        state, bytes, "memset",
        [&] {
            void* block = coreAlloc(1, bytes, __LINE__, kSource);
            if (block == nullptr) return state.SkipWithError("coreAlloc refused");
            std::memset(block, 0x33, bytes);
            benchmark::DoNotOptimize(block);
            benchmark::ClobberMemory();
            coreFree(block, __LINE__, kSource);
            if (!reuse) coreReleaseCachedBlocks();
        },
        [&] {
            std::memset(reference.data(), 0x33, bytes);
            benchmark::DoNotOptimize(reference.data());
            benchmark::ClobberMemory();
        });
    coreReleaseCachedBlocks();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (int run : {1, 2, 3, 4, 5, 6, 8, 12, 16, 24, 32, 48, 64, 100, 128, 200, 256, 300}) {
        benchmark::RegisterBenchmark("fill", fillRuns)->Arg(run)->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
    for (int longest : {8, 16, 64}) {
        benchmark::RegisterBenchmark("fill/mixed", fillMixedRuns)
            ->Arg(longest)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    for (int mib : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
        benchmark::RegisterBenchmark("alloc_touch/fresh", [](benchmark::State& s) { allocTouch(s, false); })
            ->Arg(mib)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("alloc_touch/reused", [](benchmark::State& s) { allocTouch(s, true); })
            ->Arg(mib)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
