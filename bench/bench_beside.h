// Times a piece of work beside a reference of the same size (memcpy or
// memset), alternately within each iteration, so that both see the same
// machine: this one is shared, and what another process does to the caches
// and the memory bus hits both alike.  The ratio is what to read:
//   bytes_per_second      the work's throughput (its manual time)
//   <ref>_bytes_per_second the reference's throughput in the same run
//   x_<ref>               work throughput / reference throughput
// Register such benchmarks with UseManualTime().
#ifndef BENCH_BESIDE_H
#define BENCH_BESIDE_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace bench {

template <class Work, class Reference>
void runBeside(benchmark::State& state, uint64_t bytes, const std::string& referenceName, Work work,
               Reference reference) {
    using Clock = std::chrono::steady_clock;
    double workSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        work();
        const auto middle = Clock::now();
        reference();
        const auto end = Clock::now();
        const double seconds = std::chrono::duration<double>(middle - start).count();
        state.SetIterationTime(seconds);
        workSeconds += seconds;
        referenceSeconds += std::chrono::duration<double>(end - middle).count();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters[referenceName + "_bytes_per_second"] = benchmark::Counter(
        static_cast<double>(bytes) * iterations / referenceSeconds, benchmark::Counter::kDefaults,
        benchmark::Counter::OneK::kIs1024);
    state.counters["x_" + referenceName] = benchmark::Counter(referenceSeconds / workSeconds);
}

}  // namespace bench

#endif  // BENCH_BESIDE_H
