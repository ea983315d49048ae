// Whole loads through fltLoad and the real core library, from files on
// /dev/shm: a large uncompressed 24-bit file and a large byte-run 8-bit file,
// both made from tiled photographs by our own saver before timing.  The read
// buffer is 1 MiB and the row sink only touches each row, so what is timed is
// the filter's reading and row delivery, beside memcpy of the same bytes
// (the file's size for the uncompressed file, the decoded size for byte runs).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_beside.h"
#include "bench_data.h"
#include "bench_host.h"

namespace {

constexpr int32_t kReadBufferSize = 1 << 20;

struct LoadCase {
    std::string name;
    std::string mosaic;
    bool byteRun;
    std::string path;
    uint64_t bytes = 0;  // what the reference copies
    std::string error;
};

// Saves the mosaic to the scratch folder and notes the size to compare with.
void prepare(LoadCase* c) {
    bench::Image image;
    if (!bench::readMosaic(c->mosaic, &image, &c->error)) return;
    bench::SaveSource source;
    bench::prepareSaveSource(image, &source);
    c->path = bench::scratchFolder() + "/" + c->name + ".ras";
    if (bench::saveRaster(&source, c->path, c->byteRun) != RESULT_OK) {
        c->error = "fltSave could not write " + c->path;
        return;
    }
    c->bytes = c->byteRun ? source.rows.size() : std::filesystem::file_size(c->path);
}

void load(benchmark::State& state, const LoadCase& c) {
    if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
    bench::LoadTarget target;
    if (bench::probeRaster(c.path, &target) != RESULT_OK) return state.SkipWithError("fltInfo failed");
    if (bench::loadRaster(c.path, &target, kReadBufferSize) != RESULT_OK || target.rows != target.info.height) {
        return state.SkipWithError("fltLoad failed");
    }
    std::vector<uint8_t> from(c.bytes, 0x5A);
    std::vector<uint8_t> to(c.bytes, 0xA5);
    int32_t result = RESULT_OK;
    bench::runBeside(
        state, c.bytes, "memcpy",
        [&] {
            result = bench::loadRaster(c.path, &target, kReadBufferSize);
            benchmark::DoNotOptimize(target.touched);
        },
        [&] {
            std::memcpy(to.data(), from.data(), to.size());
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        });
    if (result != RESULT_OK) state.SkipWithError("fltLoad failed while timed");
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(c.path));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::vector<LoadCase> cases = {
        {"24bit_standard", "photo-rgb-4096x4096.ppm", false, {}, 0, {}},
        {"8bit_byte_run", "photo-grey-8192x8192.pgm", true, {}, 0, {}},
    };
    for (LoadCase& c : cases) {
        prepare(&c);
        benchmark::RegisterBenchmark(("load/" + c.name).c_str(), [&c](benchmark::State& s) { load(s, c); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::removeScratchFolder();
    return 0;
}
