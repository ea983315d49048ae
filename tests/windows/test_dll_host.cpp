// A Windows host in miniature: it loads rasfilter.dll the way the imaging
// toolkit does, with LoadLibraryW and GetProcAddress, lets the filter bring in
// the real Orlancore.dll, and saves and loads files whose names only UTF-16
// can carry.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ras_contract.h"

namespace {

using CoreOpenFn = int64_t (*)(const HostChar*, int32_t, int32_t);
using CoreCloseFn = int32_t (*)(int64_t);
using CoreSeekFn = int64_t (*)(int64_t, int64_t, int32_t);

// Returns null when the module does not export the name, which the fixture checks for and the
// export test expects. The bytes are copied because FARPROC and Fn are unrelated function pointer
// types; the assertion guarantees that the copy fills the whole pointer.
template <class Fn>
Fn entryPoint(HMODULE module, const char* name) {
    const FARPROC address = ::GetProcAddress(module, name);
    Fn fn = nullptr;
    static_assert(sizeof fn == sizeof address);
    std::memcpy(&fn, &address, sizeof fn);
    return fn;
}

// Returns the folder with its closing separator, ready for a file name to be appended.
std::wstring executableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // On truncation GetModuleFileNameW returns the full buffer size, so only a smaller length
        // proves that the path fitted. With a path of 300 characters, the first call fills all 260
        // and returns 260; the buffer doubles to 520, and the second call returns 300.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// Entry points of both libraries, with null for whatever was not found. The pointers hold only
// while the library stays loaded, and copying the struct adds no reference, so exactly one
// FreeLibrary belongs to each successful loadFilter().
struct Filter {
    HMODULE library = nullptr;
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
    CoreOpenFn open = nullptr;
    CoreCloseFn close = nullptr;
    CoreSeekFn seek = nullptr;
};

// Loads the filter from beside this executable; Orlancore.dll comes in as its
// import, found in the same folder.
Filter loadFilter() {
    Filter filter;
    const std::wstring path = executableFolder() + L"rasfilter.dll";
    // With this flag Windows looks for the filter's imports in the filter's own folder first,
    // which calls for the full path built above.
    filter.library = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (filter.library == nullptr) return filter;
    filter.info = entryPoint<FltInfoFn>(filter.library, "fltInfo");
    filter.load = entryPoint<FltLoadFn>(filter.library, "fltLoad");
    filter.save = entryPoint<FltSaveFn>(filter.library, "fltSave");
    // GetModuleHandleW finds only a module that is already loaded and takes no reference, so a
    // handle here shows that the filter brought the core in, and it must not be freed. Otherwise
    // the three core pointers stay null and SetUp reports it.
    if (const HMODULE core = ::GetModuleHandleW(L"Orlancore.dll")) {
        filter.open = entryPoint<CoreOpenFn>(core, "coreOpen");
        filter.close = entryPoint<CoreCloseFn>(core, "coreClose");
        filter.seek = entryPoint<CoreSeekFn>(core, "coreSeek");
    }
    return filter;
}

// Loads the filter afresh for each test and provides an empty folder for its files. The library is
// loaded before the folder is made, so a failed load leaves folder_ empty, a state TearDown relies
// on.
class FilterLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        filter_ = loadFilter();
        ASSERT_NE(filter_.library, nullptr) << "LoadLibraryW failed with error " << ::GetLastError();
        ASSERT_NE(filter_.info, nullptr);
        ASSERT_NE(filter_.load, nullptr);
        ASSERT_NE(filter_.save, nullptr);
        ASSERT_NE(filter_.open, nullptr) << "the filter did not bring in Orlancore.dll";
        ASSERT_NE(filter_.close, nullptr);
        ASSERT_NE(filter_.seek, nullptr);
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
        ASSERT_GT(length, 0u);
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string unique = std::string(test->test_suite_name()) + "-" + test->name();
        folder_ = std::wstring(temp, length) + L"rasfilter-dll-host-" + std::to_wstring(::GetCurrentProcessId()) +
                  L"-" + std::wstring(unique.begin(), unique.end());
        // Names of parameterised tests contain slashes, as in Variants/NonAsciiName. Left in
        // place, they would be taken as separators, and CreateDirectoryW would fail because the
        // parent folders do not exist.
        for (wchar_t& c : folder_) {
            if (c == L'/') c = L'-';
        }
        folder_ += L"\\";
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr)) << "error " << ::GetLastError();
    }

    void TearDown() override {
        // TearDown also runs after a failed SetUp. With folder_ still empty, the search pattern
        // would be a bare asterisk and the loop would delete files in the current directory.
        if (!folder_.empty()) {
            for (const std::wstring& name : folderEntries()) ::DeleteFileW((folder_ + name).c_str());
            ::RemoveDirectoryW(folder_.c_str());
        }
        // The library goes last, and only if it was loaded; the handle may be the one a test
        // obtained by reloading.
        if (filter_.library != nullptr) ::FreeLibrary(filter_.library);
    }

    // Collects the names before returning, so the search is closed by the time TearDown starts
    // deleting. An unreadable folder gives an empty list, and the two directory links are left out
    // so that a test can compare the result with exactly the files it expects.
    std::vector<std::wstring> folderEntries() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        const HANDLE search = ::FindFirstFileW((folder_ + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(name);
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return names;
    }

    Filter filter_;
    std::wstring folder_;
};

TEST_F(FilterLibrary, ExportsOnlyTheEntryPointsAndImportsTheCoreServices) {
    // A null result is the expected one here: the name must not be in the export table.
    EXPECT_EQ(entryPoint<FARPROC>(filter_.library, "DllMain"), nullptr);
    // The services are Orlancore's, reached through the import table.
    EXPECT_EQ(entryPoint<FARPROC>(filter_.library, "coreOpen"), nullptr);
    EXPECT_EQ(entryPoint<FARPROC>(filter_.library, "coreAlloc"), nullptr);
}

TEST_F(FilterLibrary, StaysLoadedThroughThreadNotificationsAndLoadsAgain) {
    // Threads started and ended while the library is loaded reach its DllMain.
    std::thread worker([this] { EXPECT_EQ(filter_.info(nullptr), ERR_NULL_REQUEST); });
    // Waiting here makes the thread end while the library is still loaded, before the FreeLibrary
    // below.
    worker.join();
    // A null request is answered with an error code, which makes it a cheap way to show that an
    // entry point can be called without any file.
    EXPECT_EQ(filter_.save(nullptr), ERR_NULL_REQUEST);
    ASSERT_TRUE(::FreeLibrary(filter_.library));
    // Unloading made every pointer in filter_ stale, so the whole struct is replaced at once.
    // TearDown then frees this second load, or nothing if it failed.
    filter_ = loadFilter();
    ASSERT_NE(filter_.library, nullptr) << "error " << ::GetLastError();
    EXPECT_EQ(filter_.load(nullptr), ERR_NULL_REQUEST);
}

// An image as the host keeps it: rows of stride bytes, top row first.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t stride = 0;
    std::vector<PaletteEntry> palette;
    std::vector<uint8_t> rows;
};

// Bytes per row, rounded up to whole bytes and then to an even count. Five pixels at 1 bit take 1
// byte and become 2, at 8 bits 5 become 6, and at 24 bits 15 become 16. Saving and loading both
// use it, so their buffers can be compared directly.
int32_t evenStride(int32_t width, int32_t bitsPerPixel) {
    const int32_t bytes = (width * bitsPerPixel + 7) / 8;
    return (bytes + 1) / 2 * 2;
}

// Builds a repeatable picture whose bytes depend only on size and depth, so a loaded copy can be
// compared with it byte by byte.
Image makeImage(int32_t width, int32_t height, int32_t bitsPerPixel) {
    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bitsPerPixel;
    image.stride = evenStride(width, bitsPerPixel);
    // Four entries even at 1 bit, so the stored colour count has to survive the round trip and
    // cannot be inferred from the depth. The channels differ within an entry, as in 0x20, 0x82,
    // 0xEE for entry 2, so swapped channels would show.
    if (bitsPerPixel <= 8) {
        for (int i = 0; i < 4; ++i) {
            image.palette.push_back({static_cast<uint8_t>(0x10 * i), static_cast<uint8_t>(0x80 + i),
                                     static_cast<uint8_t>(0xF0 - i), 0});
        }
    }
    image.rows.resize(static_cast<size_t>(image.stride) * static_cast<size_t>(height));
    const int32_t used = (width * bitsPerPixel + 7) / 8;
    // Runs, lone bytes and the byte-run escape value, which the encoder must
    // carry through; pad bytes stay zero.
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < used; ++x) {
            // Each group of five bytes opens with three of 0x80, followed by two that vary by row:
            // 3 and 4 in row 0, 10 and 11 in row 1. The cast keeps the low eight bits when a wide
            // or tall image goes past 255.
            uint8_t value = (x % 5 < 3) ? uint8_t{0x80} : static_cast<uint8_t>(y * 7 + x);
            image.rows[static_cast<size_t>(y * image.stride + x)] = value;
        }
    }
    return image;
}

// State shared by the callbacks of one save. It owns the storage that prepareRows hands out, so it
// must outlive the call into the filter; the image is only borrowed.
struct SaveSession {
    const Image* image = nullptr;
    BitmapDesc prepared{};
    PaletteBlock palette{};
    std::vector<uint8_t> rowBuffer;
    int releases = 0;
};

// The callbacks carry user values as 64-bit integers, so the pointer passes through intptr_t in
// both directions to keep its value on 32-bit builds too.
SaveSession* sessionOf(int64_t value) { return reinterpret_cast<SaveSession*>(static_cast<intptr_t>(value)); }

// Describes the image to the filter and lends it three addresses inside the session: description,
// row buffer and palette. Nothing is allocated for the filter to free.
extern "C" int32_t prepareRows(BitmapDesc*, BitmapDesc** prepared, int32_t, uint32_t*, uint8_t** rowBuffer, int32_t,
                               int64_t userValue1, int64_t, PaletteBlock** palette) {
    SaveSession* session = sessionOf(userValue1);
    session->prepared.width = session->image->width;
    session->prepared.height = session->image->height;
    session->prepared.bitsPerPixel = session->image->bitsPerPixel;
    // Zero for images above 8 bits, since makeImage gives them no palette; the copy loop below
    // then does nothing.
    session->prepared.coloursUsed = static_cast<int32_t>(session->image->palette.size());
    for (size_t i = 0; i < session->image->palette.size(); ++i) session->palette.entries[i] = session->image->palette[i];
    // Sized before its address is handed out, because a later resize could move the bytes. One
    // stride is exactly what fetchRow writes.
    session->rowBuffer.assign(static_cast<size_t>(session->image->stride), 0);
    *prepared = &session->prepared;
    *rowBuffer = session->rowBuffer.data();
    *palette = &session->palette;
    return 1;
}

// Copies one full stride, pad bytes included, from the row at rowIndex times stride. With a stride
// of 6, row 2 starts at byte 12. Index 0 is the top row, in line with the ROWS_TOP_DOWN that
// save() declares.
extern "C" int32_t fetchRow(BitmapDesc*, BitmapDesc*, uint8_t* buffer, int32_t rowIndex, int32_t, uint32_t,
                            int64_t userValue1, int64_t, PaletteBlock*) {
    const Image& image = *sessionOf(userValue1)->image;
    std::memcpy(buffer, image.rows.data() + static_cast<size_t>(rowIndex) * static_cast<size_t>(image.stride),
                static_cast<size_t>(image.stride));
    return 1;
}

// The release callback carries no user value; one save runs at a time here.
SaveSession* activeSave = nullptr;

// Only counts, since the session's own members hold the storage. It reaches the session through
// activeSave, so it may run only while save() is inside the filter.
extern "C" int32_t releaseRows(BitmapDesc*, BitmapDesc**, uint32_t*, uint8_t**, PaletteBlock**) {
    ++activeSave->releases;
    return 1;
}

// Runs one save with the session on the stack and returns the filter's code unchanged. The release
// count is handed back after failures as well, so a test can check that a failed save still
// releases its rows.
int32_t save(const Filter& filter, const std::wstring& name, const Image& image, int32_t formatCode,
             int* releases = nullptr) {
    SaveSession session;
    session.image = &image;
    // Must be set before the filter is called, because releaseRows dereferences it without a
    // check.
    activeSave = &session;
    BitmapDesc source{};
    source.width = image.width;
    source.height = image.height;
    source.bitsPerPixel = image.bitsPerPixel;
    source.bytesPerLine = image.stride;
    source.rowOrder = ROWS_TOP_DOWN;
    SaveRequest request{};
    request.fileName = name.c_str();
    request.sourceBitmap = &source;
    request.bitsPerPixel = image.bitsPerPixel;
    request.formatCode = formatCode;
    request.userValue1 = static_cast<int64_t>(reinterpret_cast<intptr_t>(&session));
    request.prepare = prepareRows;
    request.fetch = fetchRow;
    request.release = releaseRows;
    const int32_t result = filter.save(&request);
    activeSave = nullptr;
    if (releases != nullptr) *releases = session.releases;
    return result;
}

// Collects the rows of one load. The stride must be set before the filter runs, since collectRow
// copies that many bytes from each row.
struct LoadSession {
    std::vector<uint8_t> rows;
    int32_t stride = 0;
};

// Appends rows in the order they arrive and ignores the integer arguments before the user value.
// The result therefore matches the saved image only if the filter delivers each row once, from the
// top down.
extern "C" int32_t collectRow(FileInfo*, BitmapDesc*, uint8_t* row, int32_t, int32_t, int32_t, int64_t userValue) {
    auto* session = reinterpret_cast<LoadSession*>(static_cast<intptr_t>(userValue));
    session->rows.insert(session->rows.end(), row, row + session->stride);
    return 1;
}

// Outcome of both steps of a load. loadResult is assigned only after the probe has succeeded.
struct Loaded {
    int32_t probeResult = 0;
    int32_t loadResult = 0;
    FileInfo info{};
    BitmapDesc bitmap{};
    std::vector<uint8_t> rows;
};

// Follows the host's two steps: probe an open handle for the file's properties, then load by name
// with the FileInfo the probe filled in.
Loaded load(const Filter& filter, const std::wstring& name) {
    Loaded loaded;
    const int64_t handle = filter.open(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    if (handle == -1) {
        // This code comes from the helper itself, as the filter has not been called yet.
        loaded.probeResult = ERR_OPEN;
        return loaded;
    }
    InfoRequest probe{};
    probe.fileHandle = handle;
    probe.fileInfo = &loaded.info;
    loaded.probeResult = filter.info(&probe);
    // The probe's handle is closed whatever the result, and before the load, which gets the file
    // name and no handle.
    filter.close(handle);
    if (loaded.probeResult != RESULT_OK) return loaded;

    LoadSession session;
    // Derived from what the probe reported, not from the saved image, so wrong dimensions would
    // show up in the collected rows.
    session.stride = evenStride(loaded.info.width, loaded.info.bitsPerPixel);
    loaded.bitmap.width = loaded.info.width;
    loaded.bitmap.height = loaded.info.height;
    loaded.bitmap.bitsPerPixel = loaded.info.bitsPerPixel;
    loaded.bitmap.bytesPerLine = session.stride;
    LoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &loaded.bitmap;
    request.rowSink = collectRow;
    request.userValue = static_cast<int64_t>(reinterpret_cast<intptr_t>(&session));
    request.readBufferSize = 4096;
    request.fileInfo = &loaded.info;
    loaded.loadResult = filter.load(&request);
    loaded.rows = std::move(session.rows);
    return loaded;
}

int64_t fileSize(const std::wstring& name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return -1;
    // Windows reports the size in two 32-bit halves. The high half is widened before the shift, as
    // shifting a 32-bit value by 32 is undefined.
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

struct RoundTrip {
    const char* name;
    int32_t bitsPerPixel;
    int32_t formatCode;
};

// GoogleTest finds this overload by argument type and prints the variant's name instead of the raw
// bytes of the struct.
void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.name; }

class NonAsciiName : public FilterLibrary, public ::testing::WithParamInterface<RoundTrip> {};

// German letters outside ASCII and a CJK ideograph: no ANSI code page holds
// both, so only the wide-character path can open the file.
const wchar_t kNonAsciiName[] = L"bild-\u00fc\u00df-\u6f22.ras";

TEST_P(NonAsciiName, SavesAndLoadsThroughTheRealCoreLibrary) {
    const RoundTrip& trip = GetParam();
    // Five pixels leave one pad byte per row at each depth used here, with strides of 2, 6 and 16,
    // so the padding is exercised every time.
    const Image image = makeImage(5, 3, trip.bitsPerPixel);
    const std::wstring name = folder_ + kNonAsciiName;
    int releases = 0;
    ASSERT_EQ(save(filter_, name, image, trip.formatCode, &releases), RESULT_OK);
    EXPECT_EQ(releases, 1);
    // Exactly one file, under exactly the name given.
    EXPECT_EQ(folderEntries(), std::vector<std::wstring>{kNonAsciiName});

    const Loaded loaded = load(filter_, name);
    ASSERT_EQ(loaded.probeResult, RESULT_OK);
    EXPECT_EQ(loaded.info.formatCode, trip.formatCode);
    EXPECT_EQ(loaded.info.width, image.width);
    EXPECT_EQ(loaded.info.height, image.height);
    EXPECT_EQ(loaded.info.bitsPerPixel, image.bitsPerPixel);
    ASSERT_EQ(loaded.loadResult, RESULT_OK);
    // Compares whole strides, so the pad bytes must come back as zeros too: 18 bytes in all for
    // the 8-bit variants.
    EXPECT_EQ(loaded.rows, image.rows);
    EXPECT_EQ(loaded.bitmap.rowOrder, ROWS_TOP_DOWN);
    // A fatal check, because the loop below reads as many loaded entries as the image has. For 24
    // bits both counts are zero and the loop is skipped.
    ASSERT_EQ(loaded.bitmap.coloursUsed, static_cast<int32_t>(image.palette.size()));
    for (size_t i = 0; i < image.palette.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded.bitmap.palette[i].red, image.palette[i].red);
        EXPECT_EQ(loaded.bitmap.palette[i].green, image.palette[i].green);
        EXPECT_EQ(loaded.bitmap.palette[i].blue, image.palette[i].blue);
    }
}

// The variants pair both format codes with 8 bits and add one depth to each. GoogleTest builds the
// test names from these strings, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Variants, NonAsciiName,
                         ::testing::Values(RoundTrip{"Uncompressed8", 8, FORMAT_RAS},
                                           RoundTrip{"ByteRun8", 8, FORMAT_RAS_RLE},
                                           RoundTrip{"Uncompressed24", 24, FORMAT_RAS},
                                           RoundTrip{"ByteRun1", 1, FORMAT_RAS_RLE}),
                         [](const ::testing::TestParamInfo<RoundTrip>& trip) { return std::string(trip.param.name); });

TEST_F(FilterLibrary, SavingOverALongerFileLeavesNoTail) {
    const std::wstring name = folder_ + kNonAsciiName;
    // The first file carries 64 rows of 192 bytes, 12288 in all, while the second needs only 46
    // bytes with header and map. Any leftover would show plainly in the file size.
    ASSERT_EQ(save(filter_, name, makeImage(64, 64, 24), FORMAT_RAS), RESULT_OK);
    const Image small = makeImage(1, 1, 8);
    ASSERT_EQ(save(filter_, name, small, FORMAT_RAS), RESULT_OK);
    // Header, a map of four entries, one row of two bytes.
    EXPECT_EQ(fileSize(name), 32 + 3 * 4 + 2);
    const Loaded loaded = load(filter_, name);
    ASSERT_EQ(loaded.loadResult, RESULT_OK);
    EXPECT_EQ(loaded.rows, small.rows);
}

TEST_F(FilterLibrary, FailuresOfTheRealCoreLibraryReachTheHost) {
    // The parent folder is never made, so the file cannot be created. Even then the rows must be
    // released exactly once.
    const std::wstring missingFolder = folder_ + L"\u00f6rdner-fehlt\\" + kNonAsciiName;
    int releases = 0;
    EXPECT_EQ(save(filter_, missingFolder, makeImage(2, 2, 8), FORMAT_RAS, &releases), ERR_CREATE);
    EXPECT_EQ(releases, 1);

    // A probed file that is gone by the time the loader opens it.
    const std::wstring name = folder_ + kNonAsciiName;
    ASSERT_EQ(save(filter_, name, makeImage(2, 2, 8), FORMAT_RAS), RESULT_OK);
    // The steps of load() are written out here because the file has to vanish between the probe
    // and the load.
    const int64_t handle = filter_.open(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    ASSERT_NE(handle, -1);
    FileInfo info{};
    InfoRequest probe{};
    probe.fileHandle = handle;
    probe.fileInfo = &info;
    ASSERT_EQ(filter_.info(&probe), RESULT_OK);
    // Closed first, so that this handle cannot stand in the way of the deletion.
    filter_.close(handle);
    ASSERT_TRUE(::DeleteFileW(name.c_str()));
    BitmapDesc bitmap{};
    bitmap.bitsPerPixel = info.bitsPerPixel;
    bitmap.height = info.height;
    // The stride stays 0 because no row is expected: the load should end when the file cannot be
    // opened.
    LoadSession session;
    LoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &bitmap;
    request.rowSink = collectRow;
    request.userValue = static_cast<int64_t>(reinterpret_cast<intptr_t>(&session));
    request.readBufferSize = 64;
    request.fileInfo = &info;
    EXPECT_EQ(filter_.load(&request), ERR_OPEN);
}

}  // namespace
