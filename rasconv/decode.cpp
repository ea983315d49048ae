#include "decode.h"

#include <algorithm>
#include <vector>

#include "output_file.h"
#include "pixel_expand.h"
#include "platform.h"
#include "png_io.h"
#include "row_layout.h"
#include "size_guard.h"

namespace refhost {

namespace {

struct DecodeState {
    OutputFile* out;
    OutputFormat format;
    RasterRows rows;
    ColourTable table;
    PixelKind kind;
    bool started;
    PngWriter* png;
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
    if (s->format == OutputFormat::Png) {
        s->png = startPng(s->out, bitmap.width, bitmap.height, s->kind, error);
        return s->png != nullptr;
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
    if (s->png != nullptr) {
        expandRow(s->rows, s->table, row, s->kind, s->pixels.data(), s->scratch.data());
        return writePngRow(s->png, s->pixels.data(), error);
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
    const std::string& shown = inputShown.empty() ? input : inputShown;
    if (format == OutputFormat::Png && !pngSupported()) {
        *error = output + ": PNG support not built (this rasconv was built without libpng)";
        return false;
    }
    RasterProbe probe;
    std::string why;
    GuardLimit exceeded = GuardLimit::None;
    if (!probeRaster(filter, input, &probe, &why) || !checkDecodable(probe, limits, &why, &exceeded)) {
        *error = shown + ": " + why + limitHint(exceeded);
        return false;
    }
    OutputFile out;
    if (!openOutput(&out, output, error)) return false;
    DecodeState state{&out, format, RasterRows{}, ColourTable{}, PixelKind::Rgb, false, nullptr, {}, {}, {}};
    bool ok = loadRaster(filter, input, probe, writeRow, &state, &why);
    if (!ok) {
        // A row the output could not take stops the load: then the output is the cause.
        *error = out.error != 0 ? "cannot write " + output + ": " + systemMessage(out.error) : shown + ": " + why;
    }
    if (ok && state.png != nullptr && !finishPng(state.png, &why)) {
        *error = "cannot write " + output + ": " + why;
        ok = false;
    }
    destroyPng(state.png);
    if (!ok) {
        abandonOutput(&out);
        return false;
    }
    return commitOutput(&out, error);
}

}  // namespace refhost
