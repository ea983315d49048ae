#include "raster_source.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "byte_run_extent.h"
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

bool RasterSource::load(RowHandler handler, void* context, bool partial, int32_t* endRow, Failure* failure) {
    if (!guard(partial, failure)) return false;
    int32_t end = 0;
    if (!dataEnd(&end, failure)) return false;
    if (endRow != nullptr) *endRow = end;
    if (end < probe_.info.height && !partial) {
        return fail(failure, FailureCode::TruncatedRows, truncationWords(probe_, end));
    }
    return loadRaster(filter_, path_, probe_, handler, context, failure);
}

bool RasterSource::check(std::vector<Finding>* findings, CheckFacts* facts, Failure* failure) {
    if (!probe(failure)) return false;
    return checkRasterAt(filter_, path_, handle_, probe_, limits_, findings, facts, failure);
}

}  // namespace rashost
