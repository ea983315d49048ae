#include "encode.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>

#include "batch.h"
#include "checked_size.h"
#include "colour_map.h"
#include "console.h"
#include "encode_prepare.h"
#include "file_kind.h"
#include "memory_budget.h"
#include "jpeg_io.h"
#include "output_target.h"
#include "platform.h"
#include "png_io.h"
#include "pnm_read.h"
#include "input_spool.h"
#include "raster_input.h"
#include "peer_notes.h"
#include "raster_host.h"
#include "raster_read.h"
#include "shell_words.h"
#include "temporary_files.h"
#include "tiff_io.h"

namespace rasconv {
using namespace rashost;

namespace {

constexpr size_t kHeadBytes = 1 << 20;

// How much of an input whose first bytes are head may be read: what the
// image its header claims can take, within the limits.  A PNM header gives
// the size before the samples, and a raster header how far its rows can
// reach; PNG, JPEG and TIFF data are taken to hold at most twice 8 bytes a
// pixel and room for metadata (the limits' twice the decoded bytes when
// the first bytes do not tell the size); anything else stops at its first
// bytes, which are enough for the parser to say what it is.
uint64_t inputBound(const uint8_t* head, size_t size, const ImageLimits& limits, bool* exact) {
    *exact = false;
    uint64_t bound = 0;
    const uint64_t most = saturatingAdd(saturatingMultiply(limits.maxBytes, 2), 16u << 20);
    HeaderSize image;
    switch (sniffFileKind(head, size)) {
    case FileKind::Pnm:
        *exact = true;
        return pnmInputBound(head, size, limits, &bound) ? bound : size;
    case FileKind::SunRaster:
        return size >= 32 ? std::min(most, headerReach(head)) : most;
    case FileKind::Png:
    case FileKind::Jpeg:
    case FileKind::Tiff:
        if (!headerImageSize(head, size, &image)) return most;
        return std::min(most, saturatingAdd(saturatingMultiply(16, saturatingMultiply(image.width, image.height)),
                                            16u << 20));
    default:
        return size;
    }
}

// Reads the first bytes of in into head: kHeadBytes, or a whole PNM header
// however long its comments, as a file's is read (kMostPnmHeaderBytes).
// Whether more follows is more.
void readHead(std::FILE* in, const ImageLimits& limits, std::vector<uint8_t>* head, bool* more) {
    head->resize(kHeadBytes);
    size_t used = std::fread(head->data(), 1, head->size(), in);
    uint64_t bound = 0;
    while (used == head->size() && head->size() <= kMostPnmHeaderBytes &&
           sniffFileKind(head->data(), used) == FileKind::Pnm && !pnmInputBound(head->data(), used, limits, &bound)) {
        head->resize(head->size() + kHeadBytes);
        used += std::fread(head->data() + used, 1, head->size() - used, in);
    }
    *more = used == head->size() && std::ungetc(std::fgetc(in), in) != EOF;
    head->resize(used);
}

// Copies a stream (standard input, a pipe, a FIFO, a device) to a spool
// file, as far as inputBound allows, so that it is read as a file is:
// mapped, and sized for the memory budget from its header, never held whole
// in memory.
bool spoolStream(const std::string& input, const ImageLimits& limits, TemporaryFile* spool, std::string* error) {
    std::FILE* in = stdin;
    if (input == "-") {
        setBinaryMode(stdin);
    } else if (std::error_code ignored; std::filesystem::is_directory(fsPath(input), ignored)) {
        *error = "is a directory";
        return false;
    } else if (errno = 0, (in = openFile(input, "rb")) == nullptr) {
        *error = "cannot open: " + systemMessage(errno != 0 ? errno : ENOENT);
        return false;
    }
    std::vector<uint8_t> head;
    bool more = false;
    readHead(in, limits, &head, &more);
    bool exact = false;
    const uint64_t bound = more ? inputBound(head.data(), head.size(), limits, &exact) : head.size();
    bool ok = createSpoolFile("rasconv-input", spool, error);
    if (!ok) *error = "cannot make a temporary file for it: " + *error;
    const size_t first = static_cast<size_t>(std::min<uint64_t>(bound, head.size()));
    bool wrote = ok && std::fwrite(head.data(), 1, first, spool->file) == first;
    uint64_t used = head.size();
    if (ok && bound > used) {
        head.resize(64u << 10);
        while (more && wrote && used < bound) {
            const size_t got =
                std::fread(head.data(), 1, static_cast<size_t>(std::min<uint64_t>(head.size(), bound - used)), in);
            wrote = std::fwrite(head.data(), 1, got, spool->file) == got;
            used += got;
            more = got > 0 && std::ungetc(std::fgetc(in), in) != EOF;
        }
    }
    const bool failed = std::ferror(in) != 0;
    const int cause = errno;
    if (in != stdin) std::fclose(in);
    if (!ok) return false;
    if (failed) {
        *error = "cannot read: " + systemMessage(cause != 0 ? cause : EIO);
        return false;
    }
    if (!wrote || std::fflush(spool->file) != 0) {
        *error = "cannot write its temporary copy: " + systemMessage(errno != 0 ? errno : EIO);
        return false;
    }
    // A PNM's own bytes end where its header says; what follows is ignored,
    // as in a file.  Any other input still going past its bound is refused.
    if (more && !exact && bound > first) {
        *error = "input goes on past the " + std::to_string(used) +
                 " bytes its header allows for an image within the limits (raise them with --max-bytes)";
        return false;
    }
    return true;
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                   const ImageLimits& limits) {
    std::FILE* file = stdin;
    if (path == "-") {
        setBinaryMode(stdin);
    } else {
        std::error_code ignored;
        if (std::filesystem::is_directory(fsPath(path), ignored)) {
            *error = "is a directory";
            return false;
        }
        errno = 0;
        file = openFile(path, "rb");
        if (file == nullptr) {
            *error = "cannot open: " + systemMessage(errno != 0 ? errno : ENOENT);
            return false;
        }
    }
    bytes->clear();
    // The first bytes say what the input is and so how much of it an image
    // within the limits can need; no more is read than that, so an endless
    // input (/dev/zero, a pipe that never ends) stops with a message rather
    // than growing a buffer until memory runs out.
    std::error_code sizeError;
    const uintmax_t known = path == "-" ? 0 : std::filesystem::file_size(fsPath(path), sizeError);
    const size_t first = !sizeError && known > 0 && known < kHeadBytes ? static_cast<size_t>(known) : kHeadBytes;
    bytes->resize(first);
    size_t used = std::fread(bytes->data(), 1, first, file);
    bool more = used == first && std::ungetc(std::fgetc(file), file) != EOF;
    bool exact = false;
    const uint64_t bound = more ? inputBound(bytes->data(), used, limits, &exact) : used;
    while (more && used < bound) {
        const uint64_t step = std::min<uint64_t>(bound - used, std::max<size_t>(kHeadBytes, used / 2));
        bytes->resize(used + static_cast<size_t>(step));
        const size_t got = std::fread(bytes->data() + used, 1, bytes->size() - used, file);
        used += got;
        more = got > 0 && std::ungetc(std::fgetc(file), file) != EOF;
    }
    bytes->resize(used);
    const bool failed = std::ferror(file) != 0;
    const int cause = errno;
    if (file != stdin) std::fclose(file);
    if (failed) {
        *error = "cannot read: " + systemMessage(cause != 0 ? cause : EIO);
        return false;
    }
    // A PNM's own bytes end where its header says; what follows is ignored,
    // as in a file.  Any other input still going past its bound is refused.
    if (more && !exact && used > first) {
        *error = "input is longer than an image within the limits can be (more than " + std::to_string(used) +
                 " bytes; raise them with --max-bytes)";
        return false;
    }
    return true;
}

namespace {

std::string unreadWords(FileKind kind) {
    switch (kind) {
    case FileKind::Unknown: return "not an image rasconv reads (PNM, PAM, PNG, JPEG or TIFF)";
    case FileKind::SunRaster: return "a Sun raster file: use decode to convert it to another format";
    default: return kindPhrase(kind) + ", which rasconv does not read";
    }
}

// What to do with a format rasconv does not read: another program's pipe,
// with the names quoted for the shell.
std::string pipeHint(FileKind kind, const std::string& input, const std::string& output) {
    if (encodeReads(kind) || kind == FileKind::Unknown || kind == FileKind::SunRaster || kind == FileKind::Zip) {
        return std::string();
    }
    const std::string in = input == "-" ? std::string("-") : shellWord(input);
    const std::string tail = " | rasconv encode - " + (output == "-" ? std::string("-") : shellWord(output)) + ")";
    if (const std::string unwrap = unwrapCommand(kind); !unwrap.empty()) {
        return " (unwrap it on the way: " + (input == "-" ? "... | " + unwrap : unwrap + " " + in) + tail;
    }
    return " (convert it on the way: convert " + in + " ppm:-" + tail;
}

}  // namespace

bool readImage(const uint8_t* data, size_t size, std::shared_ptr<const void> owner, const ImageLimits& limits,
               Image* image, std::string* error, ReadNotes* notes) {
    ReadNotes ignored;
    if (notes == nullptr) notes = &ignored;
    if (size == 0) {
        *error = "file is empty";
        return false;
    }
    notes->kind = sniffFileKind(data, size);
    switch (notes->kind) {
    case FileKind::Pnm: return parsePnmShared(data, size, std::move(owner), limits, image, error, &notes->warnings);
    case FileKind::Png: return parsePng(data, size, limits, image, error, &notes->warnings);
    case FileKind::Jpeg: return parseJpeg(data, size, limits, image, &notes->warnings, error);
    case FileKind::Tiff: return parseTiff(data, size, limits, image, &notes->warnings, error);
    default: break;
    }
    *error = unreadWords(notes->kind);
    return false;
}

bool readImage(std::vector<uint8_t>&& bytes, const ImageLimits& limits, Image* image, std::string* error,
               ReadNotes* notes) {
    auto block = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return readImage(block->data(), block->size(), block, limits, image, error, notes);
}

bool loadImage(const std::string& path, const ImageLimits& limits, Image* image, std::string* error,
               ReadNotes* notes) {
    if (path != "-") {
        size_t size = 0;
        if (std::shared_ptr<const uint8_t> mapped = mapFile(path, &size)) {
            const bool read = readImage(mapped.get(), size, mapped, limits, image, error, notes);
            // Asked while the mapping lives: a copy made from it is as
            // suspect as the mapping itself.
            if (mappingChanged(mapped.get())) {
                *error = "changed while it was read";
                return false;
            }
            return read;
        }
    }
    std::vector<uint8_t> bytes;
    return readWholeFile(path, &bytes, error, limits) && readImage(std::move(bytes), limits, image, error, notes);
}

namespace {

// Whether a file begins with the raster magic number, read without mapping.
bool fileLooksLikeRaster(const std::string& path) {
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) return false;
    uint8_t magic[4] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    return looksLikeRaster(magic, got);
}

// The image of IN: PNM, PAM or PNG, or a raster file through the filter.
bool loadEncodeInput(const FilterLibrary& filter, const std::string& input, const ImageLimits& limits,
                     Image* image, std::string* why, ReadNotes* notes) {
    std::error_code ignored;
    const bool regular = input != "-" && std::filesystem::is_regular_file(fsPath(input), ignored);
    if (regular) {
        if (fileLooksLikeRaster(input)) return readRasterImage(filter, input, limits, image, why);
        return loadImage(input, limits, image, why, notes);
    }
    // A stream is spooled by encodeFile first.
    return loadImage(input, limits, image, why, notes);
}

// Copies a whole file to standard output.
bool copyToStandardOutput(const std::string& path, std::string* error) {
    std::FILE* in = openFile(path, "rb");
    if (in == nullptr) {
        *error = "cannot read the temporary file: " + systemMessage(errno);
        return false;
    }
    setBinaryMode(stdout);
    std::vector<uint8_t> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got == 0) break;
        if (std::fwrite(buffer.data(), 1, got, stdout) != got) {
            ok = false;
            break;
        }
    }
    std::fclose(in);
    if (!ok || std::fflush(stdout) != 0) {
        *error = "cannot write to standard output: " + systemMessage(errno);
        return false;
    }
    return true;
}

}  // namespace

bool encodeFile(const FilterLibrary& filter, const std::string& input, const std::string& output,
                const EncodeOptions& options, std::string* error, std::string* warning) {
    Image image;
    std::string why;
    const std::string shownInput = inputName(input);
    if (!refuseSameFile(input, output, error)) return false;
    // A stream is copied to a file first, then read and sized as one.
    TemporaryFile spool;
    std::error_code notFile;
    const bool stream = input == "-" || !std::filesystem::is_regular_file(fsPath(input), notFile);
    if (stream && !spoolStream(input, options.limits, &spool, &why)) {
        removeTemporaryFile(&spool);
        *error = shownInput + ": " + why;
        return false;
    }
    struct SpoolRemover {
        TemporaryFile* spool;
        ~SpoolRemover() { removeTemporaryFile(spool); }
    } removeSpool{&spool};
    const std::string source = stream ? spool.path : input;
    // Held before anything is read, from what the header says: a batch's
    // jobs wait here while the run's budget is spent.
    MemoryHold hold;
    if (uint64_t need = 0; encodeMemoryNeed(source, options.limits, options.byteRuns, options.depth, &need) &&
                           !holdMemory(options.budget, need, &hold, &why)) {
        *error = shownInput + ": " + why;
        return false;
    }
    ReadNotes notes;
    const bool keepable = options.depth == 0 || options.depth == 1 || options.depth == 4 || options.depth == 8;
    image.keepMap = !options.truecolour && !options.quantize && !options.alpha && keepable;
    image.keepAlpha = options.alpha;
    const bool loaded = loadEncodeInput(filter, source, options.limits, &image, &why, &notes);
    // Said even when the read fails: what was recovered, and why it stopped.
    for (const std::string& note : notes.warnings) {
        warn(shownInput + ": warning: " + note);
    }
    if (!loaded) {
        *error = shownInput + ": " + why + pipeHint(notes.kind, input, output);
        return false;
    }
    if (image.width > 0xFFFF || image.height > 0xFFFF) {
        *error = shownInput + ": image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                 " pixels is too large for a Sun raster file (at most 65535 x 65535)";
        return false;
    }
    EncodePlan plan;
    ColourReduction reduction(options.quantize, options.dither);
    reduction.maxColours = options.colours;
    reduction.palette = options.remap;
    if (options.alpha) {
        plan.depth = 32;
        plan.mode = image.channels == 4 ? RowMode::Abgr : RowMode::Xbgr;
    }
    // What cannot keep the map as it is goes the way of any colour image; a
    // colour count or a given palette is always a reduction.
    const bool kept = options.alpha || (image.indexDepth != 0 && options.colours == 0 && options.remap == nullptr &&
                                        planKeptMap(image, options.depth, &plan, &why));
    if (!kept) expandKeptImage(&image);
    if (Failure planned; !kept && !planEncoding(image, options.depth, reduction, &plan, &planned)) {
        const bool hint = planned.code == FailureCode::TooManyColours;
        *error = shownInput + ": " + planned.words + (hint ? " (use --quantize to reduce, or a deeper --depth)" : "");
        return false;
    }
    // Standard output gets the bytes of a private temporary file: the filter
    // writes files by name.
    TemporaryFile staged;
    const bool toStandardOutput = output == "-";
    if (toStandardOutput) {
        if (!createTemporaryFile(std::string(), "rasconv-output", &staged, &why)) {
            *error = "cannot write standard output: " + why;
            return false;
        }
        std::fclose(staged.file);
        staged.file = nullptr;
    }
    const std::string written = toStandardOutput ? staged.path : output;
    if (options.makeOutputFolders && !toStandardOutput && !makeOutputFolders(output, error)) return false;
    bool ok = saveImage(filter, written, image, plan, options.byteRuns, error);
    // The staging file is ours, not the user's: a failure to write it (a
    // full temporary folder) is a failure to write standard output.
    if (!ok && toStandardOutput) {
        for (size_t at = error->find(staged.path); at != std::string::npos; at = error->find(staged.path, at)) {
            error->replace(at, staged.path.size(), "standard output");
        }
    }
    // The rows came from a mapping whose file was shortened: its fault, and
    // nothing was kept.
    if (!ok && image.borrowed != nullptr && mappingChanged(image.borrowed)) {
        *error = shownInput + ": changed while it was read";
    }
    // Read back only from a regular file: a FIFO or a device gives nothing back.
    std::error_code notRegular;
    if (ok && warning != nullptr && std::filesystem::is_regular_file(fsPath(written), notRegular)) {
        RasterProbe probe;
        if (probeRaster(filter, written, &probe, &why)) {
            *warning = writtenFileWarning(toStandardOutput ? "standard output" : output, probe);
        }
    }
    if (ok && toStandardOutput) ok = copyToStandardOutput(written, error);
    if (toStandardOutput) removeTemporaryFile(&staged);
    return ok;
}

}  // namespace rasconv
