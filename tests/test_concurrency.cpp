// Loads and saves of many different files at once, on eight threads, through
// the shared filter library on the real core library and real files.  Every
// result, every written file and every delivered row must match what the same
// work gives on one thread: the filter shares nothing between calls.  The
// robustness stage runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core_diagnostics.h"
#include "orlancore.h"
#include "ras_contract.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kThreads = 8;
constexpr int kJobs = 40;
constexpr int kRounds = 3;

// One image to save and load: size, depth and variant vary with the number.
struct Job {
    int32_t width, height, depth, formatCode, rowOrder, colours;
    int32_t bytesPerLine;
    uint8_t seed;
};

Job makeJob(int n) {
    static constexpr int32_t kDepths[] = {1, 4, 8, 24, 32};
    Job job{};
    job.depth = kDepths[n % 5];
    job.formatCode = (n / 5) % 2 == 0 ? FORMAT_RAS : FORMAT_RAS_RLE;
    job.rowOrder = n % 3 == 0 ? ROWS_BOTTOM_UP : ROWS_TOP_DOWN;
    job.width = 1 + (n * 37) % 601;
    job.height = 1 + (n * 53) % 257;
    job.colours = job.depth <= 8 ? std::min(1 << job.depth, 1 + (n * 11) % 256) : 0;
    const int32_t rowBits = job.depth * job.width;
    job.bytesPerLine = (rowBits + 31) / 32 * 4;
    job.seed = static_cast<uint8_t>(n * 29 + 1);
    return job;
}

// Rows with runs and noise, so both variants do real work.
uint8_t pixelByte(const Job& job, int32_t row, int32_t column) {
    const int32_t band = (column / 7 + row / 3) % 4;
    return band == 0 ? static_cast<uint8_t>(job.seed ^ (row * 131 + column * 17)) : static_cast<uint8_t>(band * 0x40);
}

// What one save shares with its callbacks.  Not the recording core's host
// doubles: this test runs the shipped libraries on real files, on many
// threads.  Callbacks run on the thread that called the filter, so each
// thread's current save is found in a thread-local (ReleaseBitmap carries no
// user value).
struct JobSaveState {
    const Job* job;
    BitmapDesc source;
    BitmapDesc prepared;
    PaletteBlock palette;
    Bytes rowBuffer;
    int releases = 0;
};
thread_local JobSaveState* currentSave = nullptr;

int32_t prepare(BitmapDesc*, BitmapDesc** prepared, int32_t, uint32_t*, uint8_t** rowBuffer, int32_t,
                int64_t userValue1, int64_t, PaletteBlock** palette) {
    auto* host = reinterpret_cast<JobSaveState*>(userValue1);
    *prepared = &host->prepared;
    *rowBuffer = host->rowBuffer.data();
    *palette = &host->palette;
    return RESULT_OK;
}

int32_t fetch(BitmapDesc*, BitmapDesc*, uint8_t* buffer, int32_t rowIndex, int32_t, uint32_t, int64_t userValue1,
              int64_t, PaletteBlock*) {
    auto* host = reinterpret_cast<JobSaveState*>(userValue1);
    for (int32_t i = 0; i < host->job->bytesPerLine; ++i) buffer[i] = pixelByte(*host->job, rowIndex, i);
    return RESULT_OK;
}

int32_t release(BitmapDesc*, BitmapDesc**, uint32_t*, uint8_t**, PaletteBlock**) {
    ++currentSave->releases;
    return RESULT_OK;
}

struct Outcome {
    int32_t saveResult = 0;
    int releases = 0;
    int32_t probeResult = 0;
    int32_t loadResult = 0;
    FileInfo info{};
    int32_t coloursUsed = 0;
    Bytes palette;  // red, green, blue of each entry
    std::vector<Bytes> rows;
    Bytes file;
};

struct JobLoadState {
    Outcome* outcome;
    int32_t stride;
};

int32_t keepRow(FileInfo*, BitmapDesc*, uint8_t* row, int32_t, int32_t, int32_t, int64_t userValue) {
    auto* host = reinterpret_cast<JobLoadState*>(userValue);
    host->outcome->rows.emplace_back(row, row + host->stride);
    return RESULT_OK;
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int32_t stride(const Job& job) {
    const int32_t bits = job.depth * job.width;
    const int32_t unpadded = (bits + 7) / 8;
    return (unpadded + 1) / 2 * 2;
}

void load(const Job& job, const fs::path& path, Outcome& outcome) {
    const int64_t handle = coreOpen(path.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    InfoRequest probe{};
    probe.fileHandle = handle;
    probe.fileInfo = &outcome.info;
    outcome.probeResult = fltInfo(&probe);
    coreClose(handle);
    if (outcome.probeResult != RESULT_OK) return;
    BitmapDesc bitmap{};
    bitmap.height = outcome.info.height;
    bitmap.bitsPerPixel = outcome.info.bitsPerPixel;
    JobLoadState host{&outcome, stride(job)};
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowSink = keepRow;
    request.userValue = reinterpret_cast<int64_t>(&host);
    request.readBufferSize = 64 + job.seed;  // refills fall in different places
    request.fileInfo = &outcome.info;
    outcome.loadResult = fltLoad(&request);
    outcome.coloursUsed = bitmap.coloursUsed;
    for (int32_t i = 0; i < std::clamp(bitmap.coloursUsed, 0, 256); ++i) {
        outcome.palette.insert(outcome.palette.end(), {bitmap.palette[i].red, bitmap.palette[i].green,
                                                       bitmap.palette[i].blue});
    }
}

// Saves job to path, then loads it back.
Outcome saveAndLoad(const Job& job, const fs::path& path) {
    JobSaveState host{};
    host.job = &job;
    host.source.width = job.width;
    host.source.height = job.height;
    host.source.bitsPerPixel = job.depth;
    host.source.bytesPerLine = job.bytesPerLine;
    host.source.rowOrder = job.rowOrder;
    host.prepared = host.source;
    host.prepared.coloursUsed = job.colours;
    for (int i = 0; i < 256; ++i) {
        host.palette.entries[i] = PaletteEntry{static_cast<uint8_t>(i ^ job.seed), static_cast<uint8_t>(i),
                                               static_cast<uint8_t>(255 - i), 0};
    }
    host.rowBuffer.assign(static_cast<size_t>(job.bytesPerLine), 0);
    currentSave = &host;
    SaveRequest request{};
    request.fileName = path.c_str();
    request.sourceBitmap = &host.source;
    request.bitsPerPixel = job.depth;
    request.formatCode = job.formatCode;
    request.userValue1 = reinterpret_cast<int64_t>(&host);
    request.prepare = prepare;
    request.release = release;
    request.fetch = fetch;
    Outcome outcome;
    outcome.saveResult = fltSave(&request);
    outcome.releases = host.releases;
    currentSave = nullptr;
    outcome.file = readFile(path);
    load(job, path, outcome);
    return outcome;
}

void expectSame(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.saveResult, want.saveResult);
    EXPECT_EQ(got.releases, want.releases);
    EXPECT_EQ(got.probeResult, want.probeResult);
    EXPECT_EQ(got.loadResult, want.loadResult);
    EXPECT_EQ(std::memcmp(&got.info, &want.info, sizeof got.info), 0);
    EXPECT_EQ(got.coloursUsed, want.coloursUsed);
    EXPECT_EQ(got.palette, want.palette);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.file, want.file);
}

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("rasfilter-concurrency-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path file(const std::string& name) const { return folder_ / name; }

    fs::path folder_;
};

TEST_F(Concurrency, EightThreadsGiveWhatOneThreadGives) {
    std::vector<Job> jobs;
    std::vector<Outcome> alone;
    for (int n = 0; n < kJobs; ++n) {
        jobs.push_back(makeJob(n));
        alone.push_back(saveAndLoad(jobs.back(), file("alone-" + std::to_string(n) + ".ras")));
        ASSERT_EQ(alone.back().saveResult, RESULT_OK);
        ASSERT_EQ(alone.back().loadResult, RESULT_OK);
        ASSERT_EQ(alone.back().rows.size(), static_cast<size_t>(jobs.back().height));
    }
    ASSERT_EQ(coreLiveBlockCount(), 0);

    // Each task either saves and loads a file of its own, or loads a file
    // another task may be loading at the same moment.
    const int tasks = kJobs * kRounds * 2;
    std::vector<Outcome> together(static_cast<size_t>(tasks));
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int task = next++; task < tasks; task = next++) {
                const int n = task % kJobs;
                Outcome& outcome = together[static_cast<size_t>(task)];
                if ((task / kJobs) % 2 == 0) {
                    outcome = saveAndLoad(jobs[static_cast<size_t>(n)], file("task-" + std::to_string(task) + ".ras"));
                } else {
                    const fs::path shared = file("alone-" + std::to_string(n) + ".ras");
                    outcome.saveResult = alone[static_cast<size_t>(n)].saveResult;
                    outcome.releases = alone[static_cast<size_t>(n)].releases;
                    outcome.file = readFile(shared);
                    load(jobs[static_cast<size_t>(n)], shared, outcome);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int task = 0; task < tasks; ++task) {
        SCOPED_TRACE("task " + std::to_string(task));
        expectSame(together[static_cast<size_t>(task)], alone[static_cast<size_t>(task % kJobs)]);
    }
    EXPECT_EQ(coreLiveBlockCount(), 0);
}

}  // namespace
