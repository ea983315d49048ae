#include "decode.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "batch.h"
#include "console.h"
#include "memory_budget.h"
#include "output_file.h"
#include "output_target.h"
#include "pixel_expand.h"
#include "platform.h"
#include "file_kind.h"
#include "row_writer.h"
#include "row_layout.h"
#include "size_guard.h"

namespace rasconv {
using namespace rashost;

namespace {

struct DecodeState {
    OutputFile* out = nullptr;
    OutputFormat format = OutputFormat::Pnm;
    WriteSettings settings;
    RasterRows rows{};
    ColourTable table{};
    PixelKind kind = PixelKind::Rgb;
    bool started = false;
    std::unique_ptr<RowWriter> writer;  // PNG, JPEG and TIFF
    bool writerFailed = false;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> pamRow;
};

// The palette and colour order are the filter's before the first row: the
// output's kind, and so its header, is settled there.
bool startOutput(DecodeState* s, const BitmapDesc& bitmap, std::string* error) {
    s->rows = RasterRows{bitmap.width, bitmap.bitsPerPixel, bitmap.colourOrder};
    buildColourTable(bitmap.bitsPerPixel, bitmap.palette, bitmap.coloursUsed, &s->table);
    s->kind = kindForFormat(s->format, naturalKind(bitmap.bitsPerPixel, s->table));
    s->pixels.assign(pixelRowBytes(s->kind, bitmap.width) + kExpandSlack, 0);
    s->scratch.assign(3 * static_cast<size_t>(bitmap.width) + kExpandSlack, 0);
    s->started = true;
    if (writtenThroughLibrary(s->format)) {
        s->writer = startRowWriter(s->format, s->out, bitmap.width, bitmap.height, s->kind, s->settings, error);
        s->writerFailed = s->writer == nullptr;
        return s->writer != nullptr;
    }
    if (pamNeedsByteRows(s->format, s->kind)) s->pamRow.assign(static_cast<size_t>(bitmap.width), 0);
    const std::string header = pnmHeader(s->format, s->kind, bitmap.width, bitmap.height);
    const size_t rowBytes = s->pamRow.empty() ? s->pixels.size() - kExpandSlack : s->pamRow.size();
    // At least a row and its slack: rows are made in place in the buffer.
    fitOutputBuffer(s->out, std::max(header.size() + rowBytes * static_cast<size_t>(std::max(bitmap.height, 1)),
                                     rowBytes + kExpandSlack));
    if (!writeOutput(s->out, header.data(), header.size())) {
        *error = "write failed";
        return false;
    }
    return true;
}

bool writeRow(void* context, const BitmapDesc& bitmap, const uint8_t* row, int32_t index, std::string* error) {
    auto* s = static_cast<DecodeState*>(context);
    (void)index;
    if (!s->started && !startOutput(s, bitmap, error)) return false;
    if (s->writer != nullptr) {
        expandRow(s->rows, s->table, row, s->kind, s->pixels.data(), s->scratch.data());
        s->writerFailed = !s->writer->writeRow(s->pixels.data(), error);
        return !s->writerFailed;
    }
    const size_t rowBytes = s->pixels.size() - kExpandSlack;
    bool written;
    if (!s->pamRow.empty()) {
        expandRow(s->rows, s->table, row, s->kind, s->pixels.data(), s->scratch.data());
        bitsToPamRow(s->pixels.data(), bitmap.width, s->pamRow.data());
        written = writeOutput(s->out, s->pamRow.data(), s->pamRow.size());
    } else if (uint8_t* space = outputSpace(s->out, rowBytes + kExpandSlack); space != nullptr) {
        // Made in place in the output buffer: one copy fewer per row.
        expandRow(s->rows, s->table, row, s->kind, space, s->scratch.data());
        outputWritten(s->out, rowBytes);
        written = true;
    } else {
        written = false;
    }
    if (!written) *error = "write failed";
    return written;
}

// How to raise the limit that refused an image, in rasconv's options.
std::string limitHint(GuardLimit exceeded) {
    switch (exceeded) {
    case GuardLimit::Pixels:
        return " (raise it with --max-pixels)";
    case GuardLimit::Bytes:
        return " (raise it with --max-bytes)";
    case GuardLimit::None:
        break;
    }
    return std::string();
}

}  // namespace

bool decodeFile(const FilterLibrary& filter, const std::string& input, const std::string& output,
                OutputFormat format, const ImageLimits& limits, std::string* error, const std::string& inputShown) {
    return decodeFile(filter, input, output, format, limits, WriteSettings{}, error, inputShown);
}

bool decodeFile(const FilterLibrary& filter, const std::string& input, const std::string& output,
                OutputFormat format, const ImageLimits& limits, const WriteSettings& settings, std::string* error,
                const std::string& inputShown) {
    const std::string& shown = inputShown.empty() ? input : inputShown;
    std::string why;
    if (!outputFormatBuilt(format, &why)) {
        *error = output + ": " + why;
        return false;
    }
    if (!refuseSameFile(input, output, error)) return false;
    RasterProbe probe;
    GuardLimit exceeded = GuardLimit::None;
    if (!probeRaster(filter, input, &probe, &why)) {
        // A spooled standard input is encoded from '-' again.
        *error = shown + ": " + notRasterWords(input, shown == input ? input : "-", why);
        return false;
    }
    const bool guarded = settings.partial ? checkDecodableSize(probe, limits, &why, &exceeded)
                                          : checkDecodable(probe, limits, &why, &exceeded);
    if (!guarded) {
        *error = shown + ": " + why + limitHint(exceeded);
        return false;
    }
    // The filter gives zeros for rows past the end of the data, and success:
    // whether they are there is found out here, before anything is written.
    int32_t endRow = 0;
    if (!findDataEnd(input, probe, &endRow, &why)) {
        *error = shown + ": " + why;
        return false;
    }
    if (endRow < probe.info.height) {
        if (!settings.partial) {
            *error = shown + ": " + truncationWords(probe, endRow);
            return false;
        }
        warn(shown + ": warning: " + truncationWords(probe, endRow) + "; the rows past it are zero");
    }
    MemoryHold hold;
    if (!holdMemory(settings.budget, decodeMemoryNeed(probe), &hold, &why)) {
        *error = shown + ": " + why;
        return false;
    }
    if (settings.makeOutputFolders && !makeOutputFolders(output, error)) return false;
    OutputFile out;
    if (!openOutput(&out, output, error)) return false;
    DecodeState state;
    state.out = &out;
    state.format = format;
    state.settings = settings;
    bool ok = loadRaster(filter, input, probe, writeRow, &state, &why);
    // Standard output is named in words, as every other command names it.
    const std::string written = output == "-" ? std::string("to standard output") : output;
    if (!ok) {
        // A row the output could not take stops the load: then the output is the cause.
        *error = out.error != 0     ? "cannot write " + written + ": " + systemMessage(out.error)
                 : state.writerFailed ? "cannot write " + written + ": " + why
                                      : shown + ": " + why;
    }
    if (ok && state.writer != nullptr && !state.writer->finish(&why)) {
        *error = "cannot write " + written + ": " + (out.error != 0 ? systemMessage(out.error) : why);
        ok = false;
    }
    state.writer.reset();
    if (!ok) {
        abandonOutput(&out);
        return false;
    }
    return commitOutput(&out, error);
}

}  // namespace rasconv
