#include "decode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "batch.h"
#include "console.h"
#include "colour_map.h"
#include "memory_budget.h"
#include "output_file.h"
#include "output_target.h"
#include "pad_alpha.h"
#include "pixel_expand.h"
#include "platform.h"
#include "file_kind.h"
#include "row_writer.h"
#include "row_layout.h"
#include "raster_source.h"
#include "shell_words.h"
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
    int32_t indexDepth = 0;  // the depth of a palette output's rows; 0 for colours
    int32_t indexEntries = 0;  // the palette entries the file's highest index needs
    bool alphaRows = false;    // 32-bit pixels written with their pad bytes as alpha
    PadBytes pad;              // what the pad bytes of 32-bit pixels held
};

// The highest index of a 1-, 4- or 8-bit file's rows, as the filter delivers them.
bool scanHighestIndex(void* context, const BitmapDesc& bitmap, const uint8_t* row, int32_t index, std::string* error) {
    (void)index;
    (void)error;
    auto* highest = static_cast<int32_t*>(context);
    for (size_t x = 0; x < static_cast<size_t>(bitmap.width); ++x) {
        *highest = std::max<int32_t>(*highest, packedIndexAt(row, bitmap.bitsPerPixel, x));
    }
    return true;
}

// Whether a decode to format may find an index past the file's map: a
// palette PNG written then needs room for it.
bool mayIndexPastMap(OutputFormat format, const WriteSettings& settings, const RasterProbe& probe) {
    const int32_t depth = probe.info.bitsPerPixel;
    if (format != OutputFormat::Png || settings.truecolour || (depth != 1 && depth != 4 && depth != 8)) return false;
    return probe.mapType == 1 && probe.mapLength / 3 > 0 && probe.mapLength / 3 < (1 << depth);
}

// Whether the rows of a depth-bit file written as kind give back its indices
// as the samples: the 8-bit grey ramp as grey.  Black and white at 1 bit
// stay a bilevel PNG or TIFF, which every reader takes as such and which
// encodes back to the same file, whichever entry is black.
bool samplesAreIndices(int32_t depth, const ColourTable& table, PixelKind kind) {
    if (depth == 8) return kind == PixelKind::Grey && table.greyIsIndex;
    return depth == 1 && kind == PixelKind::Bits;
}

// A palette PNG or TIFF with the file's map in its order and its indices,
// for a mapped file (or one whose depth's fixed palette applies) that a grey
// or bilevel output would not give back index for index.
bool startIndexedOutput(DecodeState* s, const BitmapDesc& bitmap, std::string* error) {
    const int32_t depth = bitmap.bitsPerPixel;
    std::vector<PaletteEntry> map = bitmap.coloursUsed > 0
                                        ? std::vector<PaletteEntry>(bitmap.palette,
                                                                    bitmap.palette + std::min(bitmap.coloursUsed, 256))
                                        : fixedPalette(depth);
    // Readers refuse or misshow a PNG index past its palette: black entries
    // (what such an index shows as here) make room for the file's highest.
    if (map.size() < static_cast<size_t>(s->indexEntries)) map.resize(static_cast<size_t>(s->indexEntries), PaletteEntry{0, 0, 0, 0});
    // A map longer than the depth indexes fits beside 8-bit indices.  TIFF
    // takes 8 bits at every depth: ImageMagick misreads the colour maps of
    // palette TIFFs of fewer bits (4-bit entries scaled wrong, 1-bit ones
    // black).
    const bool fits = static_cast<int32_t>(map.size()) <= (1 << depth);
    s->indexDepth = fits && s->format == OutputFormat::Png ? depth : 8;
    s->pixels.assign(static_cast<size_t>(unpaddedRowBytes(s->indexDepth, bitmap.width)) + kExpandSlack, 0);
    if (s->indexDepth != depth) s->scratch.assign(static_cast<size_t>(bitmap.width) + kExpandSlack, 0);
    s->started = true;
    s->writer = startIndexedRowWriter(s->format, s->out, bitmap.width, bitmap.height, s->indexDepth, map.data(),
                                      static_cast<int32_t>(map.size()), error);
    s->writerFailed = s->writer == nullptr;
    return s->writer != nullptr;
}

// The row of indices as the output's depth packs them, every bit past the
// last pixel zero.
void indexedRow(DecodeState& s, const BitmapDesc& bitmap, const uint8_t* row, uint8_t* out) {
    const int32_t depth = bitmap.bitsPerPixel;
    const auto bytes = static_cast<size_t>(unpaddedRowBytes(depth, bitmap.width));
    if (s.indexDepth == depth) {
        std::memcpy(out, row, bytes);
        const int32_t bits = depth * bitmap.width % 8;
        if (bits != 0) out[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - bits));
        return;
    }
    unpackIndices(row, depth, bitmap.width, s.scratch.data());
    packIndices(s.scratch.data(), s.indexDepth, bitmap.width, out);
}

// 32-bit pixels with their pad bytes as alpha: a PNG or TIFF of red, green,
// blue and alpha, or a PAM of tuple type RGB_ALPHA.
bool startAlphaOutput(DecodeState* s, const BitmapDesc& bitmap, std::string* error) {
    s->alphaRows = true;
    s->started = true;
    s->pixels.assign(4 * static_cast<size_t>(bitmap.width), 0);
    if (writtenThroughLibrary(s->format)) {
        s->writer = startRgbaRowWriter(s->format, s->out, bitmap.width, bitmap.height, error);
        s->writerFailed = s->writer == nullptr;
        return s->writer != nullptr;
    }
    const std::string header = "P7\nWIDTH " + std::to_string(bitmap.width) + "\nHEIGHT " +
                               std::to_string(bitmap.height) + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    if (!writeOutput(s->out, header.data(), header.size())) {
        *error = "write failed";
        return false;
    }
    return true;
}

// The palette and colour order are the filter's before the first row: the
// output's kind, and so its header, is settled there.
bool startOutput(DecodeState* s, const BitmapDesc& bitmap, std::string* error) {
    if (s->settings.alpha && bitmap.bitsPerPixel == 32) return startAlphaOutput(s, bitmap, error);
    s->rows = RasterRows{bitmap.width, bitmap.bitsPerPixel, bitmap.colourOrder};
    buildColourTable(bitmap.bitsPerPixel, bitmap.palette, bitmap.coloursUsed, &s->table);
    s->kind = kindForFormat(s->format, naturalKind(bitmap.bitsPerPixel, s->table));
    const int32_t depth = bitmap.bitsPerPixel;
    const bool holdsMap = s->format == OutputFormat::Png || s->format == OutputFormat::Tiff;
    if (holdsMap && !s->settings.truecolour && (depth == 1 || depth == 4 || depth == 8) &&
        !samplesAreIndices(depth, s->table, s->kind)) {
        return startIndexedOutput(s, bitmap, error);
    }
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
    if (bitmap.bitsPerPixel == 32) notePadBytes(row, static_cast<size_t>(bitmap.width), &s->pad);
    if (s->alphaRows) {
        padToRgba(row, s->pixels.data(), static_cast<size_t>(bitmap.width), bitmap.colourOrder != ORDER_RGB);
        if (s->writer != nullptr) {
            s->writerFailed = !s->writer->writeRow(s->pixels.data(), error);
            return !s->writerFailed;
        }
        if (writeOutput(s->out, s->pixels.data(), s->pixels.size())) return true;
        *error = "write failed";
        return false;
    }
    if (s->writer != nullptr && s->indexDepth != 0) {
        indexedRow(*s, bitmap, row, s->pixels.data());
        s->writerFailed = !s->writer->writeRow(s->pixels.data(), error);
        return !s->writerFailed;
    }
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
    RasterSource source(filter, limits);
    Failure failure;
    if (!source.openPath(input, &failure)) {
        *error = (inputShown.empty() ? input : inputShown) + ": " + failure.words;
        return false;
    }
    return decodeSource(source, output, format, settings, error, inputShown.empty() ? input : inputShown);
}

bool decodeSource(RasterSource& source, const std::string& output, OutputFormat format,
                  const WriteSettings& settings, std::string* error, const std::string& shown) {
    std::string why;
    if (!outputFormatBuilt(format, &why)) {
        *error = output + ": " + why;
        return false;
    }
    const std::string& input = source.path();
    if (!refuseSameFile(input, output, error)) return false;
    if (settings.alpha && format != OutputFormat::Png && format != OutputFormat::Tiff && format != OutputFormat::Pam) {
        *error = output + ": --alpha keeps the pad bytes as alpha in PNG, TIFF or PAM, and this format holds none";
        return false;
    }
    Failure failure;
    if (!source.probe(&failure)) {
        // A spooled standard input is encoded from '-' again.
        *error = shown + ": " + notRasterWords(input, source.spooled() ? "-" : input, failure.words,
                                               "decode - " + (output == "-" ? std::string("-") : shellWord(output)));
        return false;
    }
    const RasterProbe& probe = source.header();
    // Without its map there is nothing to decode, partly or not: said as
    // check says it, before any warning of what a partial decode would do.
    if (const std::string cut = cutMapWords(probe); !cut.empty()) {
        *error = shown + ": " + cut;
        return false;
    }
    if (!source.guard(settings.partial, &failure)) {
        why = failure.words;
        const GuardLimit exceeded = guardLimitOf(failure.code);
        // A partial decode over a limit of a file that is also truncated says
        // both, the truncation first.
        Failure truncated;
        const ImageLimits none{UINT64_MAX, UINT64_MAX};
        if (settings.partial && exceeded != GuardLimit::None && !checkDecodable(probe, none, &truncated)) {
            why = truncated.words + "; and its " + why;
        }
        *error = shown + ": " + why + limitHint(exceeded);
        return false;
    }
    // The filter gives zeros for rows past the end of the data, and success:
    // standard rows are counted from the size here, byte-run data is found
    // to end early by the load, before its first row is written.
    const RasterFacts facts = source.facts();
    if (settings.partial && !facts.byteRuns && facts.storedBytes < facts.imageBytes) {
        const auto endRow = static_cast<int32_t>(facts.storedBytes / facts.stride);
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
    if (mayIndexPastMap(format, settings, probe)) {
        int32_t highest = 0;
        if (!source.load(scanHighestIndex, &highest, settings.partial, nullptr, &failure)) {
            abandonOutput(&out);
            *error = shown + ": " + failure.words;
            return false;
        }
        state.indexEntries = highest + 1;
    }
    int32_t endRow = probe.info.height;
    bool ok = source.load(writeRow, &state, settings.partial, &endRow, &failure);
    why = failure.words;
    if (ok && facts.byteRuns && endRow < probe.info.height) {
        warn(shown + ": warning: " + truncationWords(probe, endRow) + "; the rows past it are zero");
    }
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
    if (!commitOutput(&out, error)) return false;
    if (state.pad.vary() && !state.alphaRows) {
        warn(shown + ": warning: the pad bytes of its 32-bit pixels vary (" + std::to_string(state.pad.lowest) +
             " to " + std::to_string(state.pad.highest) + "): they hold alpha, which was dropped (--alpha keeps it)");
    }
    return true;
}

}  // namespace rasconv
