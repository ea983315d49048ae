// Colour reduction on a real photograph (the 2048 x 1024 colour mosaic):
// choosing a palette of 256 or 16 colours, and mapping every row to it with
// and without dithering, each beside memcpy of the image in the same run.
// bench/quantize_quality.py measures the quality, and whole commands against
// pnmquant.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_beside.h"
#include "bench_data.h"
#include "image.h"
#include "quantize.h"

namespace {

const rashost::Image* photograph(std::string* error) {
    static std::string failure;
    static const rashost::Image image = [] {
        rashost::Image out;
        bench::Image mosaic;
        if (!bench::readMosaic("photo-rgb-2048x1024.ppm", &mosaic, &failure)) return out;
        out.width = mosaic.width;
        out.height = mosaic.height;
        out.channels = 3;
        out.samples = std::move(mosaic.pixels);
        return out;
    }();
    *error = failure;
    return image.samples.empty() ? nullptr : &image;
}

void choosePalette(benchmark::State& state) {
    std::string error;
    const rashost::Image* image = photograph(&error);
    if (image == nullptr) return state.SkipWithError(error.c_str());
    const auto colours = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> copy(image->samples.size());
    bench::runBeside(
        state, image->samples.size(), "memcpy",
        [&] { benchmark::DoNotOptimize(rashost::choosePalette(*image, colours)); },
        [&] {
            std::memcpy(copy.data(), image->samples.data(), copy.size());
            benchmark::ClobberMemory();
        });
}

void mapRows(benchmark::State& state) {
    std::string error;
    const rashost::Image* image = photograph(&error);
    if (image == nullptr) return state.SkipWithError(error.c_str());
    const rashost::QuantPalette palette = rashost::choosePalette(*image, static_cast<int32_t>(state.range(0)));
    const bool dither = state.range(1) != 0;
    std::vector<uint8_t> indices(static_cast<size_t>(image->width));
    std::vector<uint8_t> copy(image->samples.size());
    bench::runBeside(
        state, image->samples.size(), "memcpy",
        [&] {
            rashost::RowQuantizer quantizer(palette, image->width, dither);
            for (int32_t y = 0; y < image->height; ++y) quantizer.mapRow(image->row(y), 3, indices.data());
            benchmark::DoNotOptimize(indices.data());
        },
        [&] {
            std::memcpy(copy.data(), image->samples.data(), copy.size());
            benchmark::ClobberMemory();
        });
}

BENCHMARK(choosePalette)->Arg(256)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);
// The first argument is read as range(0), the second as range(1): {16, 1} maps to 16 colours with
// dithering.
BENCHMARK(mapRows)
    ->ArgNames({"colours", "dither"})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({16, 0})
    ->Args({16, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
