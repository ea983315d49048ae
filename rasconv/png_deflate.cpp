#include "png_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace rasconv {

namespace {

constexpr size_t kSegmentBytes = size_t{1} << 20;  // of filtered data, about
constexpr size_t kWindow = 32768;                  // deflate's window: the dictionary
constexpr int kLevel = 4;
constexpr int kMemLevel = 9;

// The process's compression threads, one a core it may run on, started the
// first time an image has more than one segment and shared by every image
// (a batch's jobs included), so that they never outnumber the cores.
class Pool {
public:
    static Pool& shared() {
        // Never destroyed: its threads may still be waiting when the
        // process exits.
        static Pool* const pool = new Pool;
        return *pool;
    }

    size_t threads() const { return threads_; }

    void run(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            tasks_.push_back(std::move(task));
            if (started_ < threads_ && idle_ == 0) {
                ++started_;
                std::thread(&Pool::work, this).detach();
            }
        }
        ready_.notify_one();
    }

private:
    Pool() : threads_(usableCores()) {}

    static size_t usableCores() {
#if defined(__linux__)
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
#endif
        return std::max(1u, std::thread::hardware_concurrency());
    }

    void work() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            ++idle_;
            ready_.wait(guard, [&] { return !tasks_.empty(); });
            --idle_;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            guard.unlock();
            task();
            guard.lock();
        }
    }

    const size_t threads_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    size_t started_ = 0;
    size_t idle_ = 0;
};

// A run of rows and what they become.  raw holds `context` rows of the
// segment before (enough for the 32 KiB dictionary) and one row before those
// (what the filter predicts the first of them from), then the segment's own.
struct Segment {
    std::vector<uint8_t> raw;
    size_t rawRows = 0;
    size_t ownRows = 0;
    bool firstOfImage = false;  // no row before: the filter predicts from zeros
    bool last = false;
    std::vector<uint8_t> compressed;
    uLong adler = 0;
    size_t filteredBytes = 0;
    bool failed = false;
    bool done = false;
};

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

struct PngDeflate {
    size_t rowBytes;
    size_t bytesPerPixel;
    bool predict;
    PngEmit emit;
    void* context;
    size_t segmentRows;
    size_t contextRows;  // rows of the segment before that a segment carries
    bool wroteHeader = false;
    bool failed = false;
    uLong adler = 1;  // of no data
    std::shared_ptr<Segment> filling;
    std::deque<std::shared_ptr<Segment>> queued;  // handed to the pool, in order
    std::mutex lock;
    std::condition_variable finished;
};

namespace {

// Filters rows [from, rows) of the segment into out: its filter byte, then
// its bytes less the prediction.  Row 0 of raw is only ever a prediction
// unless the segment starts the image.
void filterRows(const PngDeflate& d, const Segment& s, size_t from, uint8_t* out) {
    const size_t n = d.rowBytes;
    const size_t bpp = d.bytesPerPixel;
    const std::vector<uint8_t> zeros(d.predict && s.firstOfImage ? n : 0, 0);
    for (size_t r = from; r < s.rawRows; ++r) {
        const uint8_t* row = s.raw.data() + r * n;
        *out++ = d.predict ? 4 : 0;
        if (!d.predict) {
            std::memcpy(out, row, n);
            out += n;
            continue;
        }
        const uint8_t* up = r == 0 ? zeros.data() : row - n;
        for (size_t i = 0; i < bpp && i < n; ++i) *out++ = static_cast<uint8_t>(row[i] - paeth(0, up[i], 0));
        for (size_t i = bpp; i < n; ++i) {
            *out++ = static_cast<uint8_t>(row[i] - paeth(row[i - bpp], up[i], up[i - bpp]));
        }
    }
}

void compressSegment(const PngDeflate& d, Segment& s) {
    const size_t filteredRow = d.rowBytes + 1;
    // A segment that starts the image filters its first row too; any other
    // takes its raw row 0 as the prediction of row 1 only.
    const size_t from = s.firstOfImage ? 0 : 1;
    std::vector<uint8_t> filtered;
    try {
        filtered.resize((s.rawRows - from) * filteredRow);
    } catch (const std::bad_alloc&) {
        s.failed = true;
        return;
    }
    filterRows(d, s, from, filtered.data());
    const size_t ownBytes = s.ownRows * filteredRow;
    const uint8_t* own = filtered.data() + filtered.size() - ownBytes;
    s.filteredBytes = ownBytes;
    s.adler = adler32(0, nullptr, 0);
    s.adler = adler32_z(s.adler, own, ownBytes);

    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, kMemLevel, d.predict ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
        s.failed = true;
        return;
    }
    const size_t before = static_cast<size_t>(own - filtered.data());
    if (before > 0) {
        const size_t dictionary = std::min(before, kWindow);
        deflateSetDictionary(&z, own - dictionary, static_cast<uInt>(dictionary));
    }
    try {
        s.compressed.resize(deflateBound(&z, static_cast<uLong>(ownBytes)) + 16);
    } catch (const std::bad_alloc&) {
        deflateEnd(&z);
        s.failed = true;
        return;
    }
    z.next_in = const_cast<Bytef*>(own);
    z.avail_in = static_cast<uInt>(ownBytes);
    z.next_out = s.compressed.data();
    z.avail_out = static_cast<uInt>(s.compressed.size());
    // Every segment but the last ends on a byte boundary, with no final
    // block, so the next one's blocks follow straight on.
    const int result = deflate(&z, s.last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool complete = s.last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    s.compressed.resize(s.compressed.size() - z.avail_out);
    deflateEnd(&z);
    if (!complete) s.failed = true;
}

std::shared_ptr<Segment> newSegment(const PngDeflate& d, const Segment* before) {
    auto s = std::make_shared<Segment>();
    const size_t carried = before == nullptr ? 0 : std::min(before->rawRows, d.contextRows + 1);
    s->raw.reserve((carried + d.segmentRows) * d.rowBytes);
    if (before != nullptr) {
        s->raw.assign(before->raw.end() - static_cast<std::ptrdiff_t>(carried * d.rowBytes), before->raw.end());
    }
    s->rawRows = carried;
    s->firstOfImage = before == nullptr || (before->firstOfImage && carried == before->rawRows);
    return s;
}

// One IDAT's worth: the segment, after the stream's header if it is the
// first, before the checksum of the whole if it is the last.
bool emitSegment(PngDeflate* d, Segment& s) {
    if (s.failed) return false;
    d->adler = adler32_combine(d->adler, s.adler, static_cast<z_off_t>(s.filteredBytes));
    if (!d->wroteHeader) {
        // CMF: deflate, 32 KiB window; FLG: the "fast" level, and the check
        // bits that make the pair a multiple of 31.
        const uint8_t header[2] = {0x78, 0x5E};
        s.compressed.insert(s.compressed.begin(), header, header + sizeof header);
        d->wroteHeader = true;
    }
    if (s.last) {
        const uint8_t trailer[4] = {static_cast<uint8_t>(d->adler >> 24), static_cast<uint8_t>(d->adler >> 16),
                                    static_cast<uint8_t>(d->adler >> 8), static_cast<uint8_t>(d->adler)};
        s.compressed.insert(s.compressed.end(), trailer, trailer + sizeof trailer);
    }
    const bool emitted = s.compressed.empty() || d->emit(d->context, s.compressed.data(), s.compressed.size());
    std::vector<uint8_t>().swap(s.compressed);
    return emitted;
}

// Emits finished segments from the front; waits while more than `keep` are
// queued, which bounds the memory held by segments in flight.
bool drain(PngDeflate* d, size_t keep) {
    while (!d->queued.empty()) {
        std::shared_ptr<Segment> front = d->queued.front();
        {
            std::unique_lock<std::mutex> guard(d->lock);
            if (!front->done && d->queued.size() <= keep) return true;
            d->finished.wait(guard, [&] { return front->done; });
        }
        d->queued.pop_front();
        if (!emitSegment(d, *front)) return false;
    }
    return true;
}

bool dispatch(PngDeflate* d, bool last) {
    std::shared_ptr<Segment> s = d->filling;
    s->last = last;
    if (last && d->queued.empty()) {
        // The whole image in one segment: no thread needed.
        compressSegment(*d, *s);
        return emitSegment(d, *s);
    }
    d->filling = last ? nullptr : newSegment(*d, s.get());
    d->queued.push_back(s);
    Pool::shared().run([d, s] {
        compressSegment(*d, *s);
        // Told under the lock: once it is released, d may be gone.
        std::lock_guard<std::mutex> guard(d->lock);
        s->done = true;
        d->finished.notify_all();
    });
    return drain(d, last ? 0 : 2 * Pool::shared().threads());
}

}  // namespace

size_t pngDeflateSegmentRows(size_t rowBytes) { return std::max<size_t>(1, kSegmentBytes / (rowBytes + 1)); }

PngDeflate* startPngDeflate(size_t rowBytes, size_t bytesPerPixel, bool predict, PngEmit emit, void* context) {
    auto* d = new (std::nothrow) PngDeflate{};
    if (d == nullptr) return nullptr;
    d->rowBytes = rowBytes;
    d->bytesPerPixel = std::max<size_t>(1, bytesPerPixel);
    d->predict = predict;
    d->emit = emit;
    d->context = context;
    d->segmentRows = pngDeflateSegmentRows(rowBytes);
    d->contextRows = (kWindow + rowBytes) / (rowBytes + 1);
    try {
        d->filling = newSegment(*d, nullptr);
    } catch (const std::bad_alloc&) {
        delete d;
        return nullptr;
    }
    return d;
}

bool pngDeflateRow(PngDeflate* d, const uint8_t* row) {
    if (d->failed) return false;
    try {
        if (d->filling->ownRows == d->segmentRows && !dispatch(d, false)) {
            d->failed = true;
            return false;
        }
        Segment& s = *d->filling;
        s.raw.insert(s.raw.end(), row, row + d->rowBytes);
        ++s.rawRows;
        ++s.ownRows;
    } catch (const std::bad_alloc&) {
        d->failed = true;
        return false;
    }
    return true;
}

bool finishPngDeflate(PngDeflate* d) {
    if (d->failed || d->filling == nullptr) return false;
    try {
        if (!dispatch(d, true)) d->failed = true;
    } catch (const std::bad_alloc&) {
        d->failed = true;
    }
    return !d->failed;
}

void destroyPngDeflate(PngDeflate* d) {
    if (d == nullptr) return;
    // Segments still at work hold d: wait for every one.
    {
        std::unique_lock<std::mutex> guard(d->lock);
        for (const auto& s : d->queued) d->finished.wait(guard, [&] { return s->done; });
    }
    delete d;
}

}  // namespace rasconv
