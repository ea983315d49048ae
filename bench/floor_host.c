/* The least a host can do to decode a raster file to PNM through the filter:
 * load the filter (and with it the core library), probe the file, load it
 * with its rows written to standard output as they come.  No truncation check,
 * no size guard, no colour maps, no output file made safely: a floor for the
 * whole-program comparison (bench/compare-peers) to measure rasconv against,
 * not a converter.  For the files it covers (1-bit and 8-bit without a colour
 * map, 24 and 32 bits) its output is byte for byte rasconv's.
 *
 *   floor_host FILTER IN.ras > OUT.pnm
 *
 * Exit status: 0 done, 1 the filter or the file failed, 2 usage, 3 a file it
 * does not cover. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "orlancore.h"
#include "ras_contract.h"

enum { OUTPUT_BUFFER = 128 << 10, READ_BUFFER = 128 << 10, PAGE = 4096 };

typedef int64_t (*CoreOpenFn)(const HostChar*, int32_t, int32_t);
typedef int32_t (*CoreCloseFn)(int64_t);
typedef int64_t (*CoreSeekFn)(int64_t, int64_t, int32_t);

typedef struct Output {
    unsigned char* buffer;
    size_t used;
    int failed;
    unsigned char* row; /* one converted row */
    int32_t depth;
    int32_t width;
    int checkedMap;
    int uncovered;
} Output;

static void flushOutput(Output* out) {
    size_t done = 0;
    while (done < out->used) {
        const ssize_t wrote = write(1, out->buffer + done, out->used - done);
        if (wrote <= 0) {
            out->failed = 1;
            break;
        }
        done += (size_t)wrote;
    }
    out->used = 0;
}

static void put(Output* out, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        size_t room = OUTPUT_BUFFER - out->used;
        if (room == 0) {
            flushOutput(out);
            room = OUTPUT_BUFFER;
        }
        const size_t step = count < room ? count : room;
        memcpy(out->buffer + out->used, bytes, step);
        out->used += step;
        bytes += step;
        count -= step;
    }
}

/* The filter gives every file of 8 bits or fewer a palette, the default one
 * when the file has no map: black and white, or the grey ramp.  Any other
 * makes other pixels than the bits or indices themselves. */
static int plainMap(const BitmapDesc* bitmap) {
    if (bitmap->bitsPerPixel > 8 || bitmap->coloursUsed == 0) return 1;
    if (bitmap->bitsPerPixel == 1) {
        const PaletteEntry* p = bitmap->palette;
        return bitmap->coloursUsed == 2 && p[0].red == 255 && p[0].green == 255 && p[0].blue == 255 && p[1].red == 0 &&
               p[1].green == 0 && p[1].blue == 0;
    }
    if (bitmap->coloursUsed != 256) return 0;
    for (int i = 0; i < 256; ++i) {
        const PaletteEntry* p = &bitmap->palette[i];
        if (p->red != i || p->green != i || p->blue != i) return 0;
    }
    return 1;
}

/* Colour rows with byte shuffles, as the host library converts them: the
 * floor is the filter's work, not a slow swap.  B G R to R G B five pixels a
 * step. */
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
__attribute__((target("ssse3"))) static size_t swapFast(const uint8_t* in, unsigned char* out, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    for (; 3 * x + 16 <= 3 * pixels; x += 5) {
        const __m128i v = _mm_loadu_si128((const __m128i*)(const void*)(in + 3 * x));
        _mm_storeu_si128((__m128i*)(void*)(out + 3 * x), _mm_shuffle_epi8(v, order));
    }
    return x;
}

/* X B G R (bgr) or X R G B to R G B, four pixels a step; writes 4 bytes
 * past the last pixel it converts, inside the row buffer's slack. */
__attribute__((target("ssse3"))) static size_t dropPadFast(const uint8_t* in, unsigned char* out, size_t pixels,
                                                           int bgr) {
    const __m128i order = bgr ? _mm_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1)
                              : _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    size_t x = 0;
    for (; x + 4 <= pixels; x += 4) {
        const __m128i v = _mm_loadu_si128((const __m128i*)(const void*)(in + 4 * x));
        _mm_storeu_si128((__m128i*)(void*)(out + 3 * x), _mm_shuffle_epi8(v, order));
    }
    return x;
}
#else
static size_t dropPadFast(const uint8_t* in, unsigned char* out, size_t pixels, int bgr) {
    (void)in;
    (void)out;
    (void)pixels;
    (void)bgr;
    return 0;
}
static size_t swapFast(const uint8_t* in, unsigned char* out, size_t pixels) {
    (void)in;
    (void)out;
    (void)pixels;
    return 0;
}
#endif

/* Rows in the order PNM wants them: bits as they are (1 is black in both),
 * with the padding bits of the last byte cleared; grey as it is; colour with
 * its pad byte dropped and, unless the file says RGB, blue and red swapped. */
static int32_t sinkRow(FileInfo* info, BitmapDesc* bitmap, uint8_t* row, int32_t flags, int32_t rowIndex,
                       int32_t rowCount, int64_t userValue) {
    (void)info;
    (void)flags;
    (void)rowIndex;
    (void)rowCount;
    Output* out = (Output*)(intptr_t)userValue;
    const size_t width = (size_t)out->width;
    if (!out->checkedMap) {
        out->checkedMap = 1;
        if (!plainMap(bitmap)) {
            out->uncovered = 1;
            return 2;
        }
    }
    if (out->depth == 1) {
        const size_t bytes = (width + 7) / 8;
        memcpy(out->row, row, bytes);
        if (width % 8 != 0) out->row[bytes - 1] &= (unsigned char)(0xFF << (8 - width % 8));
        put(out, out->row, bytes);
    } else if (out->depth == 8) {
        put(out, row, width);
    } else {
        /* One plain loop for each layout, which the compiler vectorises. */
        unsigned char* to = out->row;
        const int bgr = bitmap->colourOrder != ORDER_RGB;
        if (out->depth == 24 && bgr) {
            for (size_t x = swapFast(row, to, width); x < width; ++x) {
                to[3 * x] = row[3 * x + 2];
                to[3 * x + 1] = row[3 * x + 1];
                to[3 * x + 2] = row[3 * x];
            }
        } else if (out->depth == 24) {
            memcpy(to, row, 3 * width);
        } else if (bgr) {
            for (size_t x = dropPadFast(row, to, width, 1); x < width; ++x) {
                to[3 * x] = row[4 * x + 3];
                to[3 * x + 1] = row[4 * x + 2];
                to[3 * x + 2] = row[4 * x + 1];
            }
        } else {
            for (size_t x = dropPadFast(row, to, width, 0); x < width; ++x) {
                to[3 * x] = row[4 * x + 1];
                to[3 * x + 1] = row[4 * x + 2];
                to[3 * x + 2] = row[4 * x + 3];
            }
        }
        put(out, to, 3 * width);
    }
    return out->failed ? 2 : RESULT_OK;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor_host FILTER IN.ras > OUT.pnm\n");
        return 2;
    }
    void* filter = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (filter == NULL) {
        fprintf(stderr, "floor_host: %s\n", dlerror());
        return 1;
    }
    /* Function pointers from dlsym through memcpy, as ISO C allows. */
    FltInfoFn info;
    FltLoadFn load;
    CoreOpenFn open;
    CoreCloseFn close;
    CoreSeekFn seek;
    void* found[5] = {dlsym(filter, "fltInfo"), dlsym(filter, "fltLoad"),
                      /* the core library came in as the filter's dependency */
                      dlsym(filter, "coreOpen"), dlsym(filter, "coreClose"), dlsym(filter, "coreSeek")};
    memcpy(&info, &found[0], sizeof info);
    memcpy(&load, &found[1], sizeof load);
    memcpy(&open, &found[2], sizeof open);
    memcpy(&close, &found[3], sizeof close);
    memcpy(&seek, &found[4], sizeof seek);
    if (info == NULL || load == NULL || open == NULL || close == NULL || seek == NULL) {
        fprintf(stderr, "floor_host: %s lacks the filter's or the core library's entry points\n", argv[1]);
        return 1;
    }

    FileInfo file;
    memset(&file, 0, sizeof file);
    file.structSize = sizeof file;
    const int64_t handle = open(argv[2], CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    if (handle == -1) {
        fprintf(stderr, "floor_host: cannot open %s\n", argv[2]);
        return 1;
    }
    InfoRequest probe;
    memset(&probe, 0, sizeof probe);
    probe.structSize = sizeof probe;
    probe.fileHandle = handle;
    probe.fileInfo = &file;
    const int32_t probed = info(&probe);
    const int64_t fileSize = seek(handle, 0, CORE_SEEK_END);
    close(handle);
    if (probed != RESULT_OK) {
        fprintf(stderr, "floor_host: the probe failed (%d)\n", probed);
        return 1;
    }

    BitmapDesc bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.structSize = sizeof bitmap;
    bitmap.width = file.width;
    bitmap.height = file.height;
    bitmap.bitsPerPixel = file.bitsPerPixel;
    bitmap.bytesPerLine = (int32_t)((((int64_t)file.bitsPerPixel * file.width + 7) / 8 + 1) / 2 * 2);
    bitmap.rowOrder = ROWS_TOP_DOWN;
    bitmap.colourOrder = ORDER_BGR;

    Output out;
    memset(&out, 0, sizeof out);
    out.depth = file.bitsPerPixel;
    out.width = file.width;
    out.buffer = malloc(OUTPUT_BUFFER);
    out.row = malloc(3 * (size_t)file.width + 8);
    if (out.buffer == NULL || out.row == NULL) return 1;
    char header[64];
    const char* magic = out.depth == 1 ? "P4" : out.depth == 8 ? "P5" : "P6";
    const int headerLength = out.depth == 1 ? snprintf(header, sizeof header, "%s\n%d %d\n", magic, file.width, file.height)
                                            : snprintf(header, sizeof header, "%s\n%d %d\n255\n", magic, file.width,
                                                       file.height);
    if (out.depth != 1 && out.depth != 8 && out.depth != 24 && out.depth != 32) {
        fprintf(stderr, "floor_host: %d-bit files are not covered\n", out.depth);
        return 3;
    }
    put(&out, (const unsigned char*)header, (size_t)headerLength);

    LoadRequest request;
    memset(&request, 0, sizeof request);
    request.structSize = sizeof request;
    request.fileName = argv[2];
    request.bitmap = &bitmap;
    request.rowSink = sinkRow;
    request.userValue = (int64_t)(intptr_t)&out;
    /* As rasconv does: the whole file when it is small, else 128 KiB. */
    const int64_t rounded = ((fileSize > 1 ? fileSize : 1) + PAGE - 1) / PAGE * PAGE;
    request.readBufferSize = (int32_t)(rounded < READ_BUFFER ? rounded : READ_BUFFER);
    request.fileInfo = &file;
    const int32_t loaded = load(&request);
    if (out.uncovered) {
        fprintf(stderr, "floor_host: files with a colour map are not covered\n");
        return 3;
    }
    flushOutput(&out);
    if (loaded != RESULT_OK || out.failed) {
        fprintf(stderr, "floor_host: the load failed (%d)\n", loaded);
        return 1;
    }
    return 0;
}
