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
    RAS_PIXELS_INDEX = 2    /* one byte a pixel, the index into the palette (depths 1, 4 and 8) */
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

/* The version of this library, as "1.0.0". */
RASHOST_API const char* rasHostVersion(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* RASHOST_H */
