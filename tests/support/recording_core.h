// A core library for tests: files live in memory, every service call is
// recorded with its arguments and result, a failure can be injected at any
// chosen call, and new blocks are filled with a chosen byte so that a test can
// tell whether uninitialised memory reaches its output.
//
// Link it instead of liborlancore, together with rasfilter_static.  One
// instance serves the whole process; tests reset() it before each use.
#ifndef TESTS_RECORDING_CORE_H
#define TESTS_RECORDING_CORE_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orlancore.h"

namespace testcore {

enum class Service { Open, Close, Read, Write, Seek, Alloc, Free, Copy, Fill, SetPalette };

const char* serviceName(Service service);

struct CallRecord {
    Service service;
    int64_t handle = -1;     // Open: the handle returned; others: the handle passed
    std::string name;        // Open: the file name
    int32_t access = 0;      // Open
    int32_t permission = 0;  // Open
    int64_t offset = 0;      // Seek: offset; Read/Write: file position before the call
    int32_t origin = 0;      // Seek
    uint64_t count = 0;      // Read/Write/Copy/Fill: bytes asked; Alloc: count; SetPalette: entries
    uint64_t size = 0;       // Alloc: size
    int32_t value = 0;       // Fill: byte value
    int32_t line = 0;        // Alloc/Free: source line
    std::u16string file;     // Alloc/Free: source file
    const void* block = nullptr;  // Alloc: block returned; Free/Copy/Fill: block passed
    int64_t result = 0;      // Read/Write: bytes; Seek: position; Open: handle; Alloc: 1 granted, 0 refused
    bool injected = false;   // this call was made to fail
};

// What an injected failure does to a call of each kind.
//  Open -> -1; Alloc -> null; Read -> returns shortReadCount bytes (default 0);
//  Write -> returns count - 1 (0 for a 0-byte write is left as is: nothing can be short);
//  Seek to the end -> reports 0x7FFFFFFF; other seeks -> -1.
// Close, Free, Copy, Fill and SetPalette cannot fail; a fault placed on them is ignored.
bool canFail(Service service);

class RecordingCore {
public:
    static RecordingCore& instance();

    // Forgets files, calls, blocks, handles and faults; new blocks get fill 0xCD.
    void reset();

    void addFile(const std::string& name, std::vector<uint8_t> bytes);
    bool hasFile(const std::string& name) const;
    std::vector<uint8_t> fileBytes(const std::string& name) const;

    // The call with this index (0-based, counted over every service) fails.
    void failCall(int64_t index) { failAt_ = index; }
    // Every seek to the end of this file reports 0x7FFFFFFF, as some back ends
    // do for sizes they cannot express.
    void reportSaturatedSize(const std::string& name) { saturated_[name] = true; }
    void setShortReadCount(uint32_t bytes) { shortRead_ = bytes; }
    void setNewBlockFill(uint8_t value) { blockFill_ = value; }
    // Larger requests are refused as memory that cannot be had (default 1 GiB).
    void setAllocationLimit(uint64_t bytes) { allocationLimit_ = bytes; }
    // Fuzzers make millions of calls: without the log only the count is kept
    // (calls() stays empty; failCall still counts every call).
    void setCallLog(bool keep) { keepLog_ = keep; }
    // Calls made since reset(), whether logged or not.
    int64_t callCount() const { return callCount_; }

    const std::vector<CallRecord>& calls() const { return calls_; }
    std::vector<CallRecord> callsOf(Service service) const;
    size_t liveBlocks() const { return blocks_.size(); }
    size_t openHandles() const { return handles_.size(); }
    // coreFree given a pointer it never granted, or coreClose a handle not open.
    int badReleases() const { return badReleases_; }
    // The palettes given to coreSetPalette never exceed 256 entries.
    int32_t largestPalette() const { return largestPalette_; }

    // The services, called by the extern "C" entry points.
    int64_t open(const HostChar* name, int32_t access, int32_t permission);
    int32_t close(int64_t handle);
    uint32_t read(int64_t handle, void* buffer, uint32_t count);
    uint32_t write(int64_t handle, const void* buffer, uint32_t count);
    int64_t seek(int64_t handle, int64_t offset, int32_t origin);
    void* alloc(uint64_t count, uint64_t size, int32_t line, const char16_t* file);
    void free(void* block, int32_t line, const char16_t* file);
    void copy(void* destination, const void* source, uint64_t count);
    void fill(void* destination, int32_t value, uint64_t count);
    int32_t setPalette(BitmapDesc* bitmap, const PaletteEntry* entries, int32_t count);

private:
    struct OpenFile {
        std::string name;
        int64_t position = 0;
    };
    bool injectNow(Service service);
    CallRecord& record(Service service);

    mutable std::recursive_mutex lock_;
    std::map<std::string, std::vector<uint8_t>> files_;
    std::map<int64_t, OpenFile> handles_;
    std::map<const void*, uint64_t> blocks_;
    uint64_t allocationLimit_ = uint64_t{1} << 30;
    std::map<std::string, bool> saturated_;
    std::vector<CallRecord> calls_;
    CallRecord unlogged_;
    CallRecord* current_ = nullptr;
    bool keepLog_ = true;
    int64_t callCount_ = 0;
    int64_t nextHandle_ = 3;
    int64_t failAt_ = -1;
    uint32_t shortRead_ = 0;
    uint8_t blockFill_ = 0xCD;
    int badReleases_ = 0;
    int32_t largestPalette_ = 0;
};

}  // namespace testcore

#endif  // TESTS_RECORDING_CORE_H
