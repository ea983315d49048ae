#include "raster_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "byte_run_extent.h"
#include "core_diagnostics.h"
#include "orlancore.h"
#include "platform.h"
#include "size_guard.h"

namespace rashost {

RasterSource::~RasterSource() {
    if (handle_ != -1) coreClose(handle_);
}

bool RasterSource::holdOpen(Failure* failure) {
    std::error_code ignored;
    if (std::filesystem::is_directory(fsPath(path_), ignored)) return openFailure(path_, failure);
    const HostString name = hostPath(path_);
    handle_ = coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    return handle_ != -1 || openFailure(path_, failure);
}

bool RasterSource::openPath(const std::string& path, Failure* failure) {
    if (!needsSpool(path)) {
        path_ = path;
        return holdOpen(failure);
    }
    std::FILE* in = openFile(path, "rb");
    if (in == nullptr) {
        const int cause = errno != 0 ? errno : ENOENT;
        return fail(failure, FailureCode::CannotOpen, "cannot open: " + systemMessage(cause), cause);
    }
    const bool copied = spool_.copyStream(in, spoolLimit(limits_), failure);
    std::fclose(in);
    if (!copied) return false;
    path_ = spool_.path();
    return holdOpen(failure);
}

bool RasterSource::openStandardInput(Failure* failure) {
    setBinaryMode(stdin);
    if (!spool_.copyStream(stdin, spoolLimit(limits_), failure)) return false;
    path_ = spool_.path();
    return holdOpen(failure);
}

bool RasterSource::openBytes(const void* data, size_t size, Failure* failure) {
    if (!spool_.copyBytes(data, size, failure)) return false;
    path_ = spool_.path();
    return holdOpen(failure);
}

bool RasterSource::openAppendable(Failure* failure) {
    if (!spool_.begin(failure)) return false;
    path_ = spool_.path();
    return holdOpen(failure);
}

bool RasterSource::append(const void* data, size_t size, Failure* failure) {
    if (handle_ == -1) return fail(failure, FailureCode::BadArgument, "no input is open");
    const uint64_t limit = spoolLimit(limits_);
    if (size > limit || spool_.size() > limit - size) {
        return fail(failure, FailureCode::OverByteLimit,
                    "holds more than " + std::to_string(limit) +
                        " bytes, more than a raster file within the limits needs");
    }
    if (!spool_.append(data, size, failure)) return false;
    // The header is asked again of what has come.
    probed_ = false;
    probeFailure_ = Failure{};
    return true;
}

bool RasterSource::probe(Failure* failure) {
    if (!probed_) {
        probed_ = true;
        if (handle_ == -1) {
            fail(&probeFailure_, FailureCode::BadArgument, "no input is open");
        } else {
            probeRasterHandle(filter_, handle_, &probe_, &probeFailure_);
        }
    }
    if (probeFailure_.code == FailureCode::None) return true;
    *failure = probeFailure_;
    return false;
}

bool RasterSource::guard(bool allowTruncated, Failure* failure) {
    if (!probe(failure)) return false;
    return allowTruncated ? checkDecodableSize(probe_, limits_, failure) : checkDecodable(probe_, limits_, failure);
}

bool RasterSource::mapPalette(MapPalette* palette) {
    Failure ignored;
    return probe(&ignored) && readAnyMapPalette(handle_, probe_, palette);
}

bool RasterSource::dataEnd(int32_t* endRow, Failure* failure) {
    if (!probe(failure)) return false;
    const RasterFacts facts = rasterFacts(probe_);
    *endRow = probe_.info.height;
    if (!facts.hasLayout || facts.stride <= 0) return true;
    if (!facts.byteRuns) {
        if (facts.storedBytes < facts.imageBytes) *endRow = static_cast<int32_t>(facts.storedBytes / facts.stride);
        return true;
    }
    ByteRunExtent extent;
    if (!measureByteRunsAt(handle_, facts.dataStart, static_cast<uint64_t>(facts.imageBytes), &extent, failure)) {
        return false;
    }
    if (extent.decodedBytes < static_cast<uint64_t>(facts.imageBytes)) {
        *endRow = static_cast<int32_t>(extent.decodedBytes / static_cast<uint64_t>(facts.stride));
    }
    return true;
}

namespace {

// Stands between the filter's rows and the caller's: the first row is where
// the filter has decoded byte-run data whole, so where its end is known; the
// last is where every standard row has been read.
struct LoadWatch {
    RowHandler handler;
    void* context;
    bool partial;
    bool first;
    RasterFacts facts;
    const RasterProbe* probe;
    int64_t handle;
    int32_t endRow;
    FailureCode stopCode;
};

bool stopWith(LoadWatch* watch, FailureCode code, std::string words, std::string* error) {
    watch->stopCode = code;
    *error = std::move(words);
    return false;
}

constexpr const char* kChangedWords = "the file changed while it was read";

// Where the decoded byte-run data ends, as a row, from the tally of the
// filter's own decode; the data is read again only when that cannot tell.
bool byteRunEnd(LoadWatch* watch, std::string* error) {
    CoreTally tally;
    coreTallyRead(&tally);
    const RasterFacts& facts = watch->facts;
    const auto stride = static_cast<uint64_t>(facts.stride);
    const auto height = static_cast<uint64_t>(watch->probe->info.height);
    DecodeLayout layout;
    layout.dataStart = facts.dataStart;
    layout.imageBytes = static_cast<uint64_t>(facts.imageBytes);
    layout.areaBytes = (height + 1) * stride;
    uint64_t decoded = 0;
    switch (decodedFromTally(tally, layout, watch->probe->fileSize, watch->handle, &decoded)) {
    case TallyVerdict::Decoded: break;
    case TallyVerdict::Changed: return stopWith(watch, FailureCode::InputChanged, kChangedWords, error);
    case TallyVerdict::Undecided: {
        ByteRunExtent extent;
        Failure failure;
        if (!measureByteRunsAt(watch->handle, facts.dataStart, layout.imageBytes, &extent, &failure)) {
            return stopWith(watch, failure.code, failure.words, error);
        }
        decoded = extent.decodedBytes;
        break;
    }
    }
    if (decoded < layout.imageBytes) watch->endRow = static_cast<int32_t>(decoded / stride);
    return true;
}

bool watchRow(void* context, const BitmapDesc& bitmap, const uint8_t* row, int32_t index, std::string* error) {
    auto* watch = static_cast<LoadWatch*>(context);
    const RasterProbe& probe = *watch->probe;
    if (watch->first) {
        watch->first = false;
        if (watch->facts.byteRuns && !byteRunEnd(watch, error)) return false;
        if (watch->endRow < probe.info.height && !watch->partial) {
            return stopWith(watch, FailureCode::TruncatedRows, truncationWords(probe, watch->endRow), error);
        }
    }
    if (!watch->facts.byteRuns && index == probe.info.height - 1) {
        // Every row read: the reads reached as far as the file held rows
        // when it was probed, or it shrank meanwhile (the filter gives zeros
        // for what it could not read, and success).
        CoreTally tally;
        coreTallyRead(&tally);
        const int64_t reached = tally.seekPosition + static_cast<int64_t>(tally.readSinceSeek);
        const int64_t needed = std::min(watch->facts.dataStart + watch->facts.imageBytes, probe.fileSize);
        if (tally.seekPosition != watch->facts.dataStart || reached < needed) {
            return stopWith(watch, FailureCode::InputChanged, kChangedWords, error);
        }
    }
    return watch->handler(watch->context, bitmap, row, index, error);
}

}  // namespace

bool RasterSource::load(RowHandler handler, void* context, bool partial, int32_t* endRow, Failure* failure) {
    if (!guard(partial, failure)) return false;
    LoadWatch watch{handler, context, partial, true, facts(), &probe_, handle_, probe_.info.height,
                    FailureCode::None};
    // Standard rows are counted from the size.
    if (!watch.facts.byteRuns && watch.facts.storedBytes < watch.facts.imageBytes) {
        watch.endRow = static_cast<int32_t>(watch.facts.storedBytes / watch.facts.stride);
    }
    coreTallyReset();
    const bool loaded = loadRaster(filter_, path_, probe_, watchRow, &watch, failure);
    if (endRow != nullptr) *endRow = watch.endRow;
    if (!loaded && failure->code == FailureCode::None) failure->code = watch.stopCode;
    return loaded;
}

bool RasterSource::check(std::vector<Finding>* findings, CheckFacts* facts, Failure* failure) {
    if (!probe(failure)) return false;
    return checkRasterAt(filter_, path_, handle_, probe_, limits_, findings, facts, failure);
}

}  // namespace rashost
