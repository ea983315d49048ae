/*
 * Implements the core's file, memory and palette services in memory, behind C functions that
 * forward to one shared instance. Each service takes the lock, opens a log entry with record(),
 * and fills it in as it works, so refused calls are logged as well. Files are byte vectors kept by
 * name, and a handle is a name plus a position. A test picks one call by its index to fail, and
 * injectNow() tells the service when that call has come. reset() returns everything to the
 * starting state, and pointers and handles from before it are no longer valid.
 */
#include "recording_core.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace testcore {

const char* serviceName(Service service) {
    switch (service) {
    case Service::Open: return "coreOpen";
    case Service::Close: return "coreClose";
    case Service::Read: return "coreRead";
    case Service::Write: return "coreWrite";
    case Service::Seek: return "coreSeek";
    case Service::Alloc: return "coreAlloc";
    case Service::Free: return "coreFree";
    case Service::Copy: return "coreCopy";
    case Service::Fill: return "coreFill";
    case Service::SetPalette: return "coreSetPalette";
    }
    return "?";
}

// An injection aimed at a service that is false here has no effect; it does not carry over to the
// next call.
bool canFail(Service service) {
    switch (service) {
    case Service::Open:
    case Service::Read:
    case Service::Write:
    case Service::Seek:
    case Service::Alloc: return true;
    default: return false;
    }
}

RecordingCore& RecordingCore::instance() {
    static RecordingCore core;
    return core;
}

void RecordingCore::reset() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Blocks a test left behind are released here, before clear() drops the only list of them.
    for (auto& [block, size] : blocks_) std::free(const_cast<void*>(block));
    blocks_.clear();
    files_.clear();
    handles_.clear();
    saturated_.clear();
    calls_.clear();
    keepLog_ = true;
    callCount_ = 0;
    // The record it may have pointed at went away with calls_.clear().
    current_ = nullptr;
    nextHandle_ = 3;
    failAt_ = -1;
    shortRead_ = 0;
    // New blocks are filled with this nonzero byte, so that code relying on zeroed memory shows
    // up.
    blockFill_ = 0xCD;
    badReleases_ = 0;
    largestPalette_ = 0;
    allocationLimit_ = uint64_t{1} << 30;
}

// Replaces a file of the same name. Handles refer to files by name, so one that is already open
// sees the new bytes.
void RecordingCore::addFile(const std::string& name, std::vector<uint8_t> bytes) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    files_[name] = std::move(bytes);
}

bool RecordingCore::hasFile(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return files_.count(name) != 0;
}

// A missing file and an empty one both give an empty vector; hasFile() tells them apart.
std::vector<uint8_t> RecordingCore::fileBytes(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = files_.find(name);
    return it == files_.end() ? std::vector<uint8_t>{} : it->second;
}

std::vector<CallRecord> RecordingCore::callsOf(Service service) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<CallRecord> out;
    for (const auto& call : calls_)
        if (call.service == service) out.push_back(call);
    return out;
}

// The reference is good only until the next record(), which may move the vector's elements or
// overwrite unlogged_. Calls are counted even when the log is off, so the index used for injection
// keeps its meaning.
CallRecord& RecordingCore::record(Service service) {
    ++callCount_;
    if (keepLog_) {
        calls_.push_back(CallRecord{});
        current_ = &calls_.back();
    } else {
        unlogged_ = CallRecord{};
        current_ = &unlogged_;
    }
    current_->service = service;
    return *current_;
}

// Must follow record(), which sets both the count and current_. With failAt_ at 4, the fifth call
// fails, when callCount_ has reached 5.
bool RecordingCore::injectNow(Service service) {
    // The index of the call being recorded is callCount_ - 1.
    const bool fail = canFail(service) && failAt_ >= 0 && callCount_ - 1 == failAt_;
    if (fail) current_->injected = true;
    return fail;
}

int64_t RecordingCore::open(const HostChar* name, int32_t access, int32_t permission) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CallRecord& call = record(Service::Open);
    std::string key;
    // Each character is narrowed to char, so an ASCII name gives the same key on every host.
    for (const HostChar* p = name; p != nullptr && *p != 0; ++p) key.push_back(static_cast<char>(*p));
    call.name = key;
    call.access = access;
    call.permission = permission;
    call.result = -1;
    // Comes before the file table is touched, so a failed open neither creates nor empties a file.
    if (injectNow(Service::Open) || name == nullptr) return -1;
    const bool writing = (access & CORE_ACCESS_READ_WRITE) != 0;
    auto it = files_.find(key);
    if (it == files_.end()) {
        if ((access & CORE_ACCESS_CREATE) == 0) return -1;
        files_[key] = {};
    } else if (writing) {
        it->second.clear();
    }
    // Handle numbers are not used again before reset(), so a handle used after its close is not
    // mistaken for a newer one.
    const int64_t handle = nextHandle_++;
    handles_[handle] = OpenFile{key, 0};
    call.handle = handle;
    call.result = handle;
    return handle;
}

int32_t RecordingCore::close(int64_t handle) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CallRecord& call = record(Service::Close);
    call.handle = handle;
    if (handles_.erase(handle) == 0) {
        ++badReleases_;
        call.result = -1;
        return -1;
    }
    return 0;
}

uint32_t RecordingCore::read(int64_t handle, void* buffer, uint32_t count) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CallRecord& call = record(Service::Read);
    call.handle = handle;
    call.count = count;
    auto it = handles_.find(handle);
    if (it == handles_.end()) return 0;
    call.offset = it->second.position;
    const std::vector<uint8_t>& bytes = files_[it->second.name];
    const int64_t position = it->second.position;
    // A seek may have left the position past the end, and then nothing is available. With 10
    // bytes, position 8 and a count of 4, two bytes are read.
    uint64_t available = position < static_cast<int64_t>(bytes.size()) ? bytes.size() - static_cast<uint64_t>(position) : 0;
    uint64_t n = std::min<uint64_t>(count, available);
    // An injected failure still delivers up to shortRead_ bytes and moves the position by as many.
    if (injectNow(Service::Read)) n = std::min<uint64_t>(n, shortRead_);
    if (n > 0) std::memcpy(buffer, bytes.data() + position, n);
    it->second.position += static_cast<int64_t>(n);
    call.result = static_cast<int64_t>(n);
    return static_cast<uint32_t>(n);
}

uint32_t RecordingCore::write(int64_t handle, const void* buffer, uint32_t count) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CallRecord& call = record(Service::Write);
    call.handle = handle;
    call.count = count;
    auto it = handles_.find(handle);
    if (it == handles_.end()) return 0;
    call.offset = it->second.position;
    uint32_t n = count;
    // An injected failure stores all but the last byte, so the caller sees a short count and the
    // file holds a partial write.
    if (injectNow(Service::Write) && n > 0) n = count - 1;
    std::vector<uint8_t>& bytes = files_[it->second.name];
    const auto position = static_cast<size_t>(it->second.position);
    // The file only grows, and a gap is filled with zeros: 3 bytes written at position 6 of a
    // 4-byte file make it 9 long, with bytes 4 and 5 zero.
    if (bytes.size() < position + n) bytes.resize(position + n);
    if (n > 0) std::memcpy(bytes.data() + position, buffer, n);
    it->second.position += n;
    call.result = n;
    return n;
}

int64_t RecordingCore::seek(int64_t handle, int64_t offset, int32_t origin) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CallRecord& call = record(Service::Seek);
    call.handle = handle;
    call.offset = offset;
    call.origin = origin;
    call.result = -1;
    auto it = handles_.find(handle);
    if (it == handles_.end()) return -1;
    const auto size = static_cast<int64_t>(files_[it->second.name].size());
    const bool saturated = saturated_.count(it->second.name) != 0;
    // An injected seek to the end moves the position itself to the reported value; with another
    // origin it returns -1 and leaves the position alone.
    if (injectNow(Service::Seek)) {
        if (origin == CORE_SEEK_END) {
            it->second.position = 0x7FFFFFFF;
            call.result = 0x7FFFFFFF;
            return 0x7FFFFFFF;
        }
        return -1;
    }
    int64_t base;
    switch (origin) {
    case CORE_SEEK_START: base = 0; break;
    case CORE_SEEK_CURRENT: base = it->second.position; break;
    case CORE_SEEK_END: base = size; break;
    default: return -1;
    }
    const int64_t position = base + offset;
    // Positions past the end are allowed, negative ones are not. In a 100-byte file, -4 from the
    // end gives 96.
    if (position < 0) return -1;
    it->second.position = position;
    // A back end that cannot express the size reports 0x7FFFFFFF for the end,
    // while the position itself is right.
    call.result = (saturated && origin == CORE_SEEK_END) ? 0x7FFFFFFF : position;
    return call.result;
}

void* RecordingCore::alloc(uint64_t count, uint64_t size, int32_t line, const char16_t* file) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CallRecord& call = record(Service::Alloc);
    call.count = count;
    call.size = size;
    call.line = line;
    call.file = file != nullptr ? std::u16string(file) : std::u16string();
    if (injectNow(Service::Alloc)) return nullptr;
    // Checked before multiplying, since the product could wrap to a small size: 2^33 blocks of
    // 2^31 bytes would come out as 0.
    if (size != 0 && count > UINT64_MAX / size) return nullptr;
    const uint64_t bytes = count * size;
    if (bytes > allocationLimit_) return nullptr;
    // A request for zero bytes still gets a block of its own, as malloc(0) may return null.
    void* block = std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes));
    if (block == nullptr) return nullptr;
    std::memset(block, blockFill_, static_cast<size_t>(bytes));
    blocks_[block] = bytes;
    call.block = block;
    call.result = 1;
    return block;
}

void RecordingCore::free(void* block, int32_t line, const char16_t* file) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CallRecord& call = record(Service::Free);
    call.block = block;
    call.line = line;
    call.file = file != nullptr ? std::u16string(file) : std::u16string();
    // Only addresses in blocks_ reach std::free. A second release, an unknown pointer or null is
    // counted instead, so the test can go on and report it.
    if (blocks_.erase(block) == 0) {
        ++badReleases_;
        return;
    }
    std::free(block);
}

void RecordingCore::copy(void* destination, const void* source, uint64_t count) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CallRecord& call = record(Service::Copy);
    call.block = destination;
    call.count = count;
    // A count of zero skips memcpy, whose pointers must be valid even then.
    if (count > 0) std::memcpy(destination, source, static_cast<size_t>(count));
}

void RecordingCore::fill(void* destination, int32_t value, uint64_t count) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CallRecord& call = record(Service::Fill);
    call.block = destination;
    call.value = value;
    call.count = count;
    if (count > 0) std::memset(destination, value, static_cast<size_t>(count));
}

int32_t RecordingCore::setPalette(BitmapDesc* bitmap, const PaletteEntry* entries, int32_t count) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CallRecord& call = record(Service::SetPalette);
    call.count = static_cast<uint64_t>(count);
    // The count is noted before it is clamped: 300 entries are remembered as 300, though only 256
    // are copied.
    largestPalette_ = std::max(largestPalette_, count);
    const int32_t n = std::clamp(count, 0, 256);
    if (n > 0) std::memcpy(bitmap->palette, entries, sizeof(PaletteEntry) * static_cast<size_t>(n));
    return 1;
}

}  // namespace testcore

using testcore::RecordingCore;

extern "C" {
int64_t coreOpen(const HostChar* name, int32_t access, int32_t permission) {
    return RecordingCore::instance().open(name, access, permission);
}
int32_t coreClose(int64_t handle) { return RecordingCore::instance().close(handle); }
uint32_t coreRead(int64_t handle, void* buffer, uint32_t count) {
    return RecordingCore::instance().read(handle, buffer, count);
}
uint32_t coreWrite(int64_t handle, const void* buffer, uint32_t count) {
    return RecordingCore::instance().write(handle, buffer, count);
}
int64_t coreSeek(int64_t handle, int64_t offset, int32_t origin) {
    return RecordingCore::instance().seek(handle, offset, origin);
}
void* coreAlloc(uint64_t count, uint64_t size, int32_t line, const char16_t* file) {
    return RecordingCore::instance().alloc(count, size, line, file);
}
void coreFree(void* block, int32_t line, const char16_t* file) {
    RecordingCore::instance().free(block, line, file);
}
void coreCopy(void* destination, const void* source, uint64_t count) {
    RecordingCore::instance().copy(destination, source, count);
}
void coreFill(void* destination, int32_t value, uint64_t count) {
    RecordingCore::instance().fill(destination, value, count);
}
int32_t coreSetPalette(BitmapDesc* bitmap, const PaletteEntry* entries, int32_t count) {
    return RecordingCore::instance().setPalette(bitmap, entries, count);
}
}
