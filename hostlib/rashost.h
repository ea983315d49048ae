/* The host library's C API: Sun raster files probed, loaded and saved through
 * the filter library, for front ends written in C or reached through a foreign
 * function interface.  librashost.so / rashost.dll; C11 and C++.
 *
 * Paths are UTF-8 on every platform.  Every call that can fail returns 0 on
 * success and non-zero on failure, with the message rasconv gives for the same
 * failure (naming the file) in error: a NUL-terminated string cut to
 * errorSize bytes; error may be NULL when errorSize is 0.
 *
 * A RasHost holds nothing that changes after rasHostOpen: one may be shared by
 * any number of threads at once. */
#ifndef RASHOST_H
#define RASHOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define RASHOST_API
#elif defined(RASHOST_BUILD)
#define RASHOST_API __attribute__((visibility("default")))
#else
#define RASHOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RasHost RasHost;

/* ---- Failures with codes ----------------------------------------------
 * Every failure has a stable code beside its words, so that a program can
 * tell one from another and a front end can word its own hint (rasconv names
 * its options, Python its arguments).  The words of a code are the ones
 * `rasconv check` uses for the same fault; codes and words never change
 * meaning, and new ones are only added.
 *   X(C name, C++ name, value, word) */
#define RAS_FAILURE_LIST(X)                                                                       \
    X(NONE, None, 0, "none")                       /* no failure */                                 \
    X(CANNOT_OPEN, CannotOpen, 1, "cannot-open")   /* missing, not permitted, a folder: see systemError */ \
    X(READ_FAILED, ReadFailed, 2, "read-failed")   /* the system failed a read: see systemError */  \
    X(NOT_RASTER, NotRaster, 3, "not-raster")      /* does not begin as a Sun raster file */        \
    X(TRUNCATED_HEADER, TruncatedHeader, 4, "truncated-header") /* shorter than a raster header */  \
    X(TRUNCATED_MAP, TruncatedMap, 5, "truncated-map")          /* ends inside its colour map */    \
    X(TRUNCATED_ROWS, TruncatedRows, 6, "truncated-rows")       /* the pixel data ends before the last row */ \
    X(INPUT_CHANGED, InputChanged, 7, "input-changed")          /* changed since probed, or while read */ \
    X(UNSUPPORTED_DEPTH, UnsupportedDepth, 8, "unsupported-depth") /* no rows at this depth */      \
    X(EMPTY_IMAGE, EmptyImage, 9, "empty-image")                /* width or height 0 */             \
    X(OVER_PIXEL_LIMIT, OverPixelLimit, 10, "over-pixel-limit") /* RasLimits.maxPixels */           \
    X(OVER_BYTE_LIMIT, OverByteLimit, 11, "over-byte-limit")    /* RasLimits.maxBytes (or a stream longer than any file within it) */ \
    X(TOO_LARGE, TooLarge, 12, "too-large")                     /* a save over 65535 x 65535 */     \
    X(TOO_MANY_COLOURS, TooManyColours, 13, "too-many-colours") /* a save: more colours than the depth holds, without quantize */ \
    X(BAD_ARGUMENT, BadArgument, 14, "bad-argument")            /* the caller's arguments cannot be right */ \
    X(OUT_OF_MEMORY, OutOfMemory, 15, "out-of-memory")                                              \
    X(CANNOT_WRITE, CannotWrite, 16, "cannot-write")            /* an output or temporary file: see systemError */ \
    X(FILTER_FAILED, FilterFailed, 17, "filter-failed")         /* a result of the filter no other code covers */ \
    X(FILTER_NOT_FOUND, FilterNotFound, 18, "filter-not-found") /* rasHostOpenEx found no usable filter */ \
    X(STOPPED, Stopped, 19, "stopped")                          /* rasSourceLoadRows: the caller's row function stopped it */

enum {
#define RAS_FAILURE_ENUM(c, cpp, value, word) RAS_FAILURE_##c = value,
    RAS_FAILURE_LIST(RAS_FAILURE_ENUM)
#undef RAS_FAILURE_ENUM
    RAS_FAILURE_COUNT
};

/* The word of a code ("truncated-rows"); "unknown" for a value not listed. */
RASHOST_API const char* rasFailureWord(int32_t code);

/* What the calls that take a RasError report.  message is the cause in words,
 * NUL-terminated, without the file's name (the front end names the file once)
 * and without any front end's option names.  systemError is the errno value
 * (POSIX) or the C library's errno on Windows behind cannot-open, read-failed
 * and cannot-write, else 0.  A call that succeeds sets code to RAS_FAILURE_NONE
 * and message to "", but for the warning of a partial load (see
 * rasSourceLoad).  error may be NULL wherever one is taken. */
typedef struct RasError {
    int32_t code;
    int32_t systemError;
    char message[504];
} RasError;

/* Loads the filter library at filterPathUtf8 and the core library it uses.
 * NULL searches, in order: the folder of this library, the folder of the
 * executable, and ../lib from the executable; the message of a failed search
 * names every folder.  Returns NULL on failure. */
RASHOST_API RasHost* rasHostOpen(const char* filterPathUtf8, char* error, size_t errorSize);
RASHOST_API void rasHostClose(RasHost* host);

/* The size guard: a file whose decoded image would hold more pixels, or more
 * bytes, than this is refused from its header, before anything is allocated. */
typedef struct RasLimits {
    uint64_t maxPixels;
    uint64_t maxBytes;
} RasLimits;

/* The limits rasconv applies by default (2^28 pixels, 1 GiB). */
RASHOST_API void rasDefaultLimits(RasLimits* limits);

typedef struct RasImageInfo {
    int32_t width;
    int32_t height;
    int32_t depth;       /* bits per pixel in the file: 1, 4, 8, 24 or 32 */
    int32_t channels;    /* of the natural pixels: 1 grey or black and white, 3 colour */
    int32_t paletteSize; /* entries of the palette rasLoad gives: see there */
    int32_t byteRuns;    /* 1 for byte-run encoded pixel data */
} RasImageInfo;

/* What path holds, checked against limits (NULL: rasDefaultLimits) and for
 * truncation, as a load would check it.  Of the pixel data it reads what the
 * first row of a standard file at 1, 4 or 8 bits takes, and byte-run data
 * once through to find where it ends; only rasLoad has the filter decode
 * byte-run data (but for files with a raw map or a map of an unknown type,
 * whose colours the probe asks of the filter). */
RASHOST_API int rasProbe(RasHost* host, const char* path, const RasLimits* limits, RasImageInfo* info,
                         char* error, size_t errorSize);

/* The JSON object `rasconv info --json` prints for path, without the line
 * end.  Returns its length in bytes; json receives it NUL-terminated, cut to
 * jsonSize bytes, so a length of jsonSize or more means call again with a
 * larger buffer.  Returns -1 on failure, with error. */
RASHOST_API long rasInfoJson(RasHost* host, const char* path, char* json, size_t jsonSize, char* error,
                             size_t errorSize);

enum {
    RAS_PIXELS_NATURAL = 0, /* info.channels bytes a pixel: grey (black 0, white 255) or red, green, blue */
    RAS_PIXELS_RGB = 1,     /* always red, green, blue */
    RAS_PIXELS_INDEX = 2,   /* one byte a pixel, the index into the palette (depths 1, 4 and 8) */
    RAS_PIXELS_RGBA = 3     /* red, green, blue, alpha: at 32 bits the pad byte (ImageMagick's alpha), else 255 */
};

/* Loads path into pixels: height rows of stride bytes, top row first.
 * probed is what rasProbe said about the file; the load fails, without
 * writing past the rows and stride it describes, when the file no longer
 * matches it.  paletteRgb (may be NULL) receives the palette as red, green,
 * blue triples and *paletteSize (may be NULL) its number of entries: the
 * file's colour map as the filter reads it, or for depths 1, 4 and 8 without
 * one the standard ramp (white and black at 1 bit, grey levels at 4 and 8);
 * 0 entries at 24 and 32 bits.  For RAS_PIXELS_INDEX every one of the 2^depth entries of paletteRgb
 * is set, those past *paletteSize black, so any index may be looked up. */
RASHOST_API int rasLoad(RasHost* host, const char* path, const RasLimits* limits, const RasImageInfo* probed,
                        int pixelKind, uint8_t* pixels, size_t stride, uint8_t paletteRgb[768],
                        int32_t* paletteSize, char* error, size_t errorSize);

typedef struct RasSaveOptions {
    int32_t depth;    /* 1, 4, 8, 24 or 32; 0 the natural depth (as rasconv encode) */
    int32_t byteRuns; /* 1: byte-run encoded pixel data */
    int32_t quantize; /* 1: reduce the colours to fit depth instead of refusing */
    int32_t dither;   /* 1: with quantize, Floyd-Steinberg error diffusion */
} RasSaveOptions;

/* Writes width x height pixels of channels bytes each (1 grey, 3 red, green,
 * blue), rows of stride bytes top first, as a raster file at path.  path is
 * replaced only by a complete file.  options may be NULL (natural depth,
 * standard pixel data). */
RASHOST_API int rasSave(RasHost* host, const char* path, int32_t width, int32_t height, int32_t channels,
                        const uint8_t* pixels, size_t stride, const RasSaveOptions* options, char* error,
                        size_t errorSize);

/* ---- Header, sources and coded failures --------------------------------
 * The calls below report failures through a RasError (see there); their
 * messages never name the file. */

/* The same as rasHostOpen and rasSave, with a coded failure: rasHostOpenEx
 * fails with filter-not-found (message: every folder searched) or
 * out-of-memory; rasSaveEx with bad-argument, too-large, too-many-colours,
 * unsupported-depth, cannot-write (systemError set) or out-of-memory. */
RASHOST_API RasHost* rasHostOpenEx(const char* filterPathUtf8, RasError* error);
RASHOST_API int rasSaveEx(RasHost* host, const char* path, int32_t width, int32_t height, int32_t channels,
                          const uint8_t* pixels, size_t stride, const RasSaveOptions* options, RasError* error);

/* A raster file's header fields, read from its first 32 bytes and its size
 * alone: no pass over the pixel data, no limits applied, nothing asked of the
 * filter.  Every field but the length is the low 16 bits of its header field,
 * as the filter reads them. */
typedef struct RasHeader {
    int32_t width;
    int32_t height;
    int32_t depth;       /* bits per pixel as stored: 1, 4, 8, 24, 32 (any other has no rows) */
    int32_t rasterType;  /* 1 standard, 2 byte-run encoded, 3 RGB order; 0 old; others read as standard */
    int32_t mapType;     /* 0 none, 1 three planes of red, green, blue, 2 raw */
    int32_t mapLength;   /* bytes of the colour map after the header */
    int32_t byteRuns;    /* 1 when rasterType is 2 */
    int32_t mapColours;  /* entries of a map of three planes: mapLength / 3; else 0 */
    uint32_t lengthField; /* the header's length of the pixel data, as written: not relied on */
    int32_t reserved;    /* 0 */
    int64_t dataOffset;  /* where the pixel data starts: 32, plus mapLength for map type 1 */
    int64_t fileSize;    /* bytes of the file, or of the buffer given */
} RasHeader;

/* The header of the file at path.  Fails with cannot-open, read-failed,
 * not-raster or truncated-header. */
RASHOST_API int rasReadHeader(RasHost* host, const char* path, RasHeader* header, RasError* error);
/* The same from size bytes in memory, which may be only the beginning of a
 * file still arriving: 32 bytes are enough (fileSize is then size).  Fails
 * with not-raster (as soon as 4 bytes are not the magic number) or
 * truncated-header (fewer than 32 bytes, the first of them the magic). */
RASHOST_API int rasReadHeaderBytes(const void* data, size_t size, RasHeader* header, RasError* error);

/* Whether a load of a file with this header stays within limits (NULL:
 * rasDefaultLimits), from the header alone: the size guard every reader of
 * the host library applies.  Fails with unsupported-depth, empty-image,
 * over-pixel-limit or over-byte-limit. */
RASHOST_API int rasHeaderAdmitted(const RasHeader* header, const RasLimits* limits, RasError* error);

/* A raster source: one input, opened once and read once however many of the
 * calls below are made on it.  From a path: a regular file is opened and kept
 * open (the filter opens it once more, by name, to load it); anything else
 * (a pipe, a FIFO, a device; "-" is not special here) is read once, within
 * the size guard, into a private temporary file that no other process can
 * name where the system allows it (Linux), and that goes with the source.
 * From bytes: they are copied, so the caller's buffer may go at once.
 * Limits NULL: rasDefaultLimits.  A source is used by one thread at a time;
 * it keeps a pointer to host, which must outlive it.
 *
 * rasOpenPath fails with cannot-open, read-failed, over-byte-limit (a stream
 * longer than any file within the limits: nothing of it is kept) or
 * cannot-write (the temporary file); rasOpenBytes with cannot-write or
 * out-of-memory.  Neither asks whether the input is a raster file: the calls
 * on the source say so. */
typedef struct RasSource RasSource;
RASHOST_API RasSource* rasOpenPath(RasHost* host, const char* path, const RasLimits* limits, RasError* error);
RASHOST_API RasSource* rasOpenBytes(RasHost* host, const void* data, size_t size, const RasLimits* limits,
                                    RasError* error);
RASHOST_API void rasCloseSource(RasSource* source);

/* A source filled piece by piece, as a loader is handed a file in chunks:
 * rasOpenAppendable makes it empty (a private temporary file, as a stream's);
 * rasSourceAppend adds size bytes, failing with over-byte-limit once the
 * source holds more than any file within the limits can, or cannot-write.
 * The other calls answer for what has been appended so far: a header as soon
 * as 32 bytes are there; a load once the whole file is. */
RASHOST_API RasSource* rasOpenAppendable(RasHost* host, const RasLimits* limits, RasError* error);
RASHOST_API int rasSourceAppend(RasSource* source, const void* data, size_t size, RasError* error);

/* The source's header, as rasReadHeader.  Fails as rasReadHeader does. */
RASHOST_API int rasSourceHeader(RasSource* source, RasHeader* header, RasError* error);

/* What a load of the source gives, as rasProbe: the header checked against
 * the limits and the depth and size (over-pixel-limit, over-byte-limit,
 * unsupported-depth, empty-image), a standard file's rows counted from its
 * size (truncated-rows), the palette from the colour map (truncated-map).
 * Byte-run data is not read here: whether it reaches the last row is known
 * once the filter has decoded it, in rasSourceLoad.  allowTruncated 1: a
 * standard file that ends early is not refused (for a partial load). */
RASHOST_API int rasSourceProbe(RasSource* source, int allowTruncated, RasImageInfo* info, RasError* error);

enum {
    RAS_LOAD_PARTIAL = 1 /* take what a truncated file holds: rows past its end are zero */
};

/* Loads the source into pixels, as rasLoad (pixelKind, pixels, stride,
 * paletteRgb and paletteSize mean the same; the rows and stride must be
 * those of rasSourceProbe's info; stride * (height - 1) + a row must fit in
 * size_t).  The filter decodes the data once.  A file whose data ends before
 * its last row fails with truncated-rows, nothing said of its pixels; with
 * RAS_LOAD_PARTIAL in flags it succeeds with every row it holds and zeros
 * past them, *rowsRead (may be NULL) their count, and the error (when given)
 * set to truncated-rows and its words as a warning.  *rowsRead is the height
 * for a whole file.  Other failures: input-changed (the file no longer
 * matches what was probed, or it shrank while it was read), truncated-map,
 * bad-argument, out-of-memory, filter-failed. */
RASHOST_API int rasSourceLoad(RasSource* source, int pixelKind, uint8_t* pixels, size_t stride,
                              uint8_t paletteRgb[768], int32_t* paletteSize, int flags, int32_t* rowsRead,
                              RasError* error);

/* Called by rasSourceLoadRows with each row as the filter delivers it, top
 * row first, index 0 to height - 1: width pixels as rasSourceLoad would store
 * them at that row, valid until the function returns.  Return 0 to go on,
 * anything else to stop the load. */
typedef int (*RasRowFunc)(void* context, int32_t index, const uint8_t* row);

/* Loads the source as rasSourceLoad does, but hands each row to onRow instead
 * of storing it, so that a caller that scales or converts the rows needs no
 * buffer of the whole image.  The rows reach onRow before the load knows the
 * file is whole: on failure, drop what they made.  Fails as rasSourceLoad,
 * and with stopped when onRow asked it to. */
RASHOST_API int rasSourceLoadRows(RasSource* source, int pixelKind, RasRowFunc onRow, void* context,
                                  uint8_t paletteRgb[768], int32_t* paletteSize, int flags, int32_t* rowsRead,
                                  RasError* error);

/* The JSON of rasInfoJson for the source, the file named name (may be NULL:
 * ""); returns its length as rasInfoJson does, or -1 with error. */
RASHOST_API long rasSourceInfoJson(RasSource* source, const char* name, char* json, size_t jsonSize,
                                   RasError* error);

/* What `rasconv check --json` finds in the source (its "file", "sound",
 * "damaged" and "findings" fields: each finding's "code" is a word of check,
 * "damage" true or false, "place" and "text"), the file named name (may be
 * NULL).  Reads the whole file.  Returns the length as rasInfoJson does; -1
 * with error when the source cannot be checked at all (not-raster,
 * truncated-header, over-pixel-limit, over-byte-limit, read-failed). */
RASHOST_API long rasSourceCheckJson(RasSource* source, const char* name, char* json, size_t jsonSize,
                                    RasError* error);

/* ---- Saving what the caller holds, as it is -----------------------------
 * Coded failures, as the calls above. */

/* Writes width x height palette indices (one byte a pixel, rows of stride
 * bytes top first) and their colour map (paletteSize entries, 1 to 256, of
 * red, green, blue) as a raster file at path: every entry in its order and
 * every index as given.  options->depth 1, 4 or 8 asks for that depth; 0
 * writes 8 bits, or the depth whose fixed palette the map is exactly (white
 * then black at 1 bit, the 16 or 256 grey levels at 4 and 8), without a map
 * as such files are.  A 1-entry map at 1 bit gets black as its second entry
 * (netpbm refuses a 1-bit map of one colour).  Fails with too-many-colours
 * (more entries than the depth indexes), bad-argument (an index past the
 * map's last entry, quantize or dither asked, rows that cannot be right),
 * unsupported-depth, too-large or cannot-write. */
RASHOST_API int rasSaveIndexed(RasHost* host, const char* path, int32_t width, int32_t height,
                               const uint8_t* indices, size_t stride, const uint8_t* paletteRgb, int32_t paletteSize,
                               const RasSaveOptions* options, RasError* error);

/* Writes width x height pixels of red, green, blue and alpha (4 bytes each,
 * rows of stride bytes top first) as a 32-bit raster file at path, the alpha
 * in each pixel's pad byte, where ImageMagick reads it (RAS_PIXELS_RGBA loads
 * it back).  options->depth 0 or 32 (else unsupported-depth); quantize and
 * dither are not taken (bad-argument). */
RASHOST_API int rasSaveRgba(RasHost* host, const char* path, int32_t width, int32_t height, const uint8_t* pixels,
                            size_t stride, const RasSaveOptions* options, RasError* error);

/* The version of this library, as "1.0.0". */
RASHOST_API const char* rasHostVersion(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* RASHOST_H */
