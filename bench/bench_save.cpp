// Whole saves through fltSave and the real core library: large 8- and 24-bit
// images from tiled photographs, standard and byte-run encoded.  FetchRow
// copies a row prepared in memory, so what is timed is the filter's
// gathering, encoding and writing, beside memcpy of the image's size.
//
// Each case is saved twice: to a file on /dev/shm, and to /dev/null.  A new
// tmpfs file costs the kernel a page allocation and clearing for every 4 KiB
// written, whoever writes it (cat pays the same); /dev/null takes the writes
// for free, which leaves the filter's own work.  The floor of any save to
// tmpfs is timed too: the image's bytes written to a new file in 32 KiB
// writes, with nothing else done.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_beside.h"
#include "bench_data.h"
#include "bench_host.h"

namespace {

struct SaveCase {
    std::string name;
    std::string mosaic;
    bool byteRun;
    bool toDevNull;
};

void save(benchmark::State& state, const SaveCase& c) {
    bench::Image image;
    std::string error;
    if (!bench::readMosaic(c.mosaic, &image, &error)) return state.SkipWithError(error.c_str());
    bench::SaveSource source;
    bench::prepareSaveSource(image, &source);
    image = bench::Image{};
    const std::string path = c.toDevNull ? std::string("/dev/null")
                                         : bench::scratchFolder() + "/save-" +
                                               std::to_string(source.bitmap.bitsPerPixel) +
                                               (c.byteRun ? "-rle" : "") + ".ras";
    if (bench::saveRaster(&source, path, c.byteRun) != RESULT_OK) return state.SkipWithError("fltSave failed");

    const size_t bytes = source.rows.size();
    std::vector<uint8_t> to(bytes, 0xA5);
    int32_t result = RESULT_OK;
    bench::runBeside(
        state, bytes, "memcpy",
        [&] { result = bench::saveRaster(&source, path, c.byteRun); },
        [&] {
            std::memcpy(to.data(), source.rows.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        });
    if (result != RESULT_OK) state.SkipWithError("fltSave failed while timed");
    if (!c.toDevNull) {
        state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
        std::filesystem::remove(path);
    }
}

// Writes the image as a new file, the way the standard save does, but with
// no filter in between.
bool writeNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    constexpr size_t kPiece = 32768;
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += kPiece) {
        const size_t piece = std::min(kPiece, bytes.size() - at);
        ok = ::write(fd, bytes.data() + at, piece) == static_cast<ssize_t>(piece);
    }
    return ::close(fd) == 0 && ok;
}

void writeFloor(benchmark::State& state, const std::string& mosaic) {
    bench::Image image;
    std::string error;
    if (!bench::readMosaic(mosaic, &image, &error)) return state.SkipWithError(error.c_str());
    bench::SaveSource source;
    bench::prepareSaveSource(image, &source);
    const std::string path = bench::scratchFolder() + "/floor.bin";
    const size_t bytes = source.rows.size();
    std::vector<uint8_t> to(bytes, 0xA5);
    bool ok = true;
    bench::runBeside(
        state, bytes, "memcpy", [&] { ok = writeNewFile(path, source.rows) && ok; },
        [&] {
            std::memcpy(to.data(), source.rows.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        });
    if (!ok) state.SkipWithError("write failed");
    std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::vector<SaveCase> cases;
    for (const bool toDevNull : {false, true}) {
        cases.push_back({"8bit_standard", "photo-grey-8192x8192.pgm", false, toDevNull});
        cases.push_back({"8bit_byte_run", "photo-grey-8192x8192.pgm", true, toDevNull});
        cases.push_back({"24bit_standard", "photo-rgb-4096x4096.ppm", false, toDevNull});
        cases.push_back({"24bit_byte_run", "photo-rgb-4096x4096.ppm", true, toDevNull});
    }
    for (const SaveCase& c : cases) {
        const std::string name = "save/" + c.name + (c.toDevNull ? "/to_dev_null" : "/to_shm");
        benchmark::RegisterBenchmark(name.c_str(), [&c](benchmark::State& s) { save(s, c); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    const std::pair<const char*, const char*> floors[] = {{"8bit", "photo-grey-8192x8192.pgm"},
                                                          {"24bit", "photo-rgb-4096x4096.ppm"}};
    for (const auto& [depth, mosaic] : floors) {
        const std::string name = std::string("floor/write_new_tmpfs_file/") + depth;
        benchmark::RegisterBenchmark(name.c_str(), [mosaic = mosaic](benchmark::State& s) { writeFloor(s, mosaic); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::removeScratchFolder();
    return 0;
}
