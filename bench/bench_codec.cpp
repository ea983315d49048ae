// The byte-run codec on its own, in memory: encode and decode of random bytes,
// rows of real photographs, long runs and data dense in the escape byte, each
// beside memcpy (and, for long runs, memset) of the same size.  Throughput is
// counted in decoded bytes both ways: the encoder's input, the decoder's output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_beside.h"
#include "bench_data.h"
#include "ras_internal.h"

namespace {

constexpr size_t kSyntheticSize = 4u << 20;

struct CodecCase {
    std::string name;
    std::vector<uint8_t> plain;
    std::vector<uint8_t> encoded;  // one spare byte beyond the stream: see decodeInto
    std::string error;
};

std::vector<uint8_t> randomBytes(size_t size, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

// Runs of 1 KiB to 8 KiB of one random value each: scanned images, masks,
// flat backgrounds.
std::vector<uint8_t> longRuns(size_t size, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::uniform_int_distribution<size_t> length(1024, 8192);
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const auto value = static_cast<uint8_t>(generator());
        bytes.insert(bytes.end(), std::min(length(generator), size - bytes.size()), value);
    }
    return bytes;
}

// Half the bytes the escape, the rest random: every escape costs a two- or
// three-byte token, the worst case for both directions.
std::vector<uint8_t> denseInEscape(size_t size, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) {
        const uint64_t r = generator();
        b = (r & 1) != 0 ? ras::kEscape : static_cast<uint8_t>(r >> 8);
    }
    return bytes;
}

CodecCase photograph(const std::string& name, const std::string& file) {
    CodecCase c{name, {}, {}, {}};
    bench::Image image;
    if (bench::readMosaic(file, &image, &c.error)) c.plain = std::move(image.pixels);
    return c;
}

std::vector<CodecCase> makeCases() {
    std::vector<CodecCase> cases;
    cases.push_back({"random", randomBytes(kSyntheticSize, 1), {}, {}});
    cases.push_back(photograph("photo24", "photo-rgb-2048x1024.ppm"));
    cases.push_back(photograph("photo8", "photo-grey-2048x2048.pgm"));
    cases.push_back({"long_runs", longRuns(kSyntheticSize, 2), {}, {}});
    cases.push_back({"dense_0x80", denseInEscape(kSyntheticSize, 3), {}, {}});
    for (CodecCase& c : cases) {
        if (!c.error.empty()) continue;
        c.encoded.resize(2 * c.plain.size() + 1);
        const uint64_t count = ras::encodeByteRuns(c.plain.data(), c.plain.size(), c.encoded.data());
        c.encoded.resize(count + 1);
    }
    return cases;
}

// The stream sits in a buffer one byte longer than itself, so the decoder
// never reaches the buffer's end and never asks the file for a refill: what
// is timed is the decoding alone.
uint64_t decodeInto(CodecCase& c, std::vector<uint8_t>& out) {
    ras::ByteSource source{-1, c.encoded.data(), static_cast<uint32_t>(c.encoded.size()), 0};
    return ras::decodeByteRuns(&source, c.encoded.size() - 1, out.data(), out.size());
}

// Output areas are written once before timing, so that no iteration pays for
// first-touch page faults the reference does not.
std::vector<uint8_t> touched(size_t size) { return std::vector<uint8_t>(size, 0x5A); }

void copyBeside(const CodecCase& c, std::vector<uint8_t>& to) {
    std::memcpy(to.data(), c.plain.data(), c.plain.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
}

void encode(benchmark::State& state, CodecCase& c) {
    if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
    std::vector<uint8_t> out = touched(2 * c.plain.size());
    std::vector<uint8_t> reference = touched(c.plain.size());
    uint64_t count = 0;
    bench::runBeside(
        state, c.plain.size(), "memcpy",
        [&] {
            count = ras::encodeByteRuns(c.plain.data(), c.plain.size(), out.data());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        },
        [&] { copyBeside(c, reference); });
    state.counters["encoded_per_input"] = static_cast<double>(count) / static_cast<double>(c.plain.size());
}

void decode(benchmark::State& state, CodecCase& c, bool besideMemset) {
    if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
    std::vector<uint8_t> out = touched(c.plain.size());
    if (decodeInto(c, out) != c.plain.size() || out != c.plain) {
        return state.SkipWithError("the decoder did not give back the input");
    }
    std::vector<uint8_t> reference = touched(c.plain.size());
    const auto work = [&] {
        benchmark::DoNotOptimize(decodeInto(c, out));
        benchmark::ClobberMemory();
    };
    if (besideMemset) {
        bench::runBeside(state, c.plain.size(), "memset", work, [&] {
            std::memset(reference.data(), c.plain[0], reference.size());
            benchmark::DoNotOptimize(reference.data());
            benchmark::ClobberMemory();
        });
    } else {
        bench::runBeside(state, c.plain.size(), "memcpy", work, [&] { copyBeside(c, reference); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::vector<CodecCase> cases = makeCases();
    for (CodecCase& c : cases) {
        benchmark::RegisterBenchmark(("encode/" + c.name).c_str(), [&c](benchmark::State& s) { encode(s, c); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/" + c.name).c_str(),
                                     [&c](benchmark::State& s) { decode(s, c, false); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        if (c.name == "long_runs") {
            benchmark::RegisterBenchmark(("decode/" + c.name + "/beside_memset").c_str(),
                                         [&c](benchmark::State& s) { decode(s, c, true); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
