// The host library's colour swaps over an image's rows, beside memcpy of the
// same rows: B G R to R G B (24-bit files), X B G R to R G B (32-bit files)
// and R G B to X B G R (encoding 32-bit files).
//   swap/<kind>/hot   one 8192-pixel row again and again (in the caches)
//   swap/<kind>/image 8192 rows of 8192 pixels, each once (from memory), as
//                     a decode of a 64-megapixel image meets them
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_beside.h"
#include "colour_swaps.h"

namespace {

constexpr size_t kWidth = 8192;

enum class Kind { Swap24, DropPad, AddPad };

void swapRows(benchmark::State& state, Kind kind, size_t rows) {
    const size_t inPixel = kind == Kind::DropPad ? 4 : 3;
    const size_t outPixel = kind == Kind::AddPad ? 4 : 3;
    std::vector<uint8_t> in(rows * kWidth * inPixel, 0x5A);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(kWidth * outPixel + 4);
    std::vector<uint8_t> copy(kWidth * inPixel);
    bench::runBeside(
        state, rows * kWidth * inPixel, "memcpy",
        [&] {
            for (size_t y = 0; y < rows; ++y) {
                const uint8_t* row = in.data() + y * kWidth * inPixel;
                if (kind == Kind::Swap24) rashost::swapFirstAndThird(row, out.data(), kWidth);
                if (kind == Kind::DropPad) rashost::dropPadToRgb(row, out.data(), kWidth, true);
                if (kind == Kind::AddPad) rashost::rgbToPaddedBgr(row, out.data(), kWidth);
                benchmark::DoNotOptimize(out.data());
            }
            benchmark::ClobberMemory();
        },
        [&] {
            for (size_t y = 0; y < rows; ++y) {
                std::memcpy(copy.data(), in.data() + y * kWidth * inPixel, kWidth * inPixel);
                benchmark::DoNotOptimize(copy.data());
            }
            benchmark::ClobberMemory();
        });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {{"bgr_to_rgb", Kind::Swap24}, {"xbgr_to_rgb", Kind::DropPad}, {"rgb_to_xbgr", Kind::AddPad}};
    for (const auto& k : kinds) {
        const Kind kind = k.kind;
        benchmark::RegisterBenchmark((std::string("swap/") + k.name + "/hot").c_str(),
                                     [kind](benchmark::State& s) { swapRows(s, kind, 1); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("swap/") + k.name + "/image").c_str(),
                                     [kind](benchmark::State& s) { swapRows(s, kind, kWidth); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
