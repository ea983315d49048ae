/* The C API used from C11, as the gdk-pixbuf loader and the Python package use
 * it: raster files of each kind written byte by byte, probed, described as
 * JSON and loaded in the three pixel kinds; images saved at their natural
 * depth and byte-run encoded, then read back; and every failure reported in
 * words naming the file.  Run in a fresh folder: every name is relative. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "c_checks.h"
#include "rashost.h"
#include "raster_write.h"

/* ---- Raster files written by hand ------------------------------------- */

/* Files whose map type follows from whether they have a map. */
static void writeRaster(const char* path, unsigned long width, unsigned long height, unsigned long depth,
                        unsigned long type, const unsigned char* map, size_t mapLength, const unsigned char* data,
                        size_t dataLength) {
    writeRasterFile(path, width, height, depth, type, mapLength > 0 ? 1UL : 0UL, map, mapLength, data, dataLength);
}

static void writeFixtures(void) {
    /* 1 bit, no map: rows of 3 pixels, 1 = black; two bytes a row. */
    const unsigned char bits[] = {0xA0, 0x00, 0x40, 0x00};
    writeRaster("bits.ras", 3, 2, 1, 1, NULL, 0, bits, sizeof bits);
    /* 8 bits with a map of red, green, blue. */
    const unsigned char map[] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    const unsigned char indexed[] = {2, 0};
    writeRaster("mapped.ras", 2, 1, 8, 1, map, sizeof map, indexed, sizeof indexed);
    /* The same, byte-run encoded (two literal bytes). */
    writeRaster("mapped-rle.ras", 2, 1, 8, 2, map, sizeof map, indexed, sizeof indexed);
    /* 8 bits, no map: grey levels. */
    const unsigned char grey[] = {0x10, 0x20};
    writeRaster("grey.ras", 2, 1, 8, 1, NULL, 0, grey, sizeof grey);
    /* 24 bits byte-run encoded: one literal row (blue, green, red), then a
     * run of six bytes of 0x10. */
    const unsigned char runs[] = {1, 2, 3, 4, 5, 6, 0x80, 5, 0x10};
    writeRaster("runs.ras", 2, 2, 24, 2, NULL, 0, runs, sizeof runs);
    /* 32 bits in red-green-blue order: pad, red, green, blue. */
    const unsigned char rgb32[] = {0, 0x0A, 0x0B, 0x0C};
    writeRaster("rgb32.ras", 1, 1, 32, 3, NULL, 0, rgb32, sizeof rgb32);
    FILE* text = fopen("text.ras", "wb");
    if (text != NULL) {
        fputs("not a raster file at all, only words\n", text);
        fclose(text);
    }
}

/* ---- Probe, JSON, load -------------------------------------------------- */

static void checkProbe(RasHost* host) {
    char error[512] = "";
    RasImageInfo info;
    CHECK(rasProbe(host, "bits.ras", NULL, &info, error, sizeof error) == 0);
    CHECK(info.width == 3 && info.height == 2 && info.depth == 1 && info.channels == 1);
    CHECK(info.paletteSize == 2 && info.byteRuns == 0); /* white and black */

    CHECK(rasProbe(host, "mapped.ras", NULL, &info, error, sizeof error) == 0);
    CHECK(info.depth == 8 && info.channels == 3 && info.paletteSize == 3);

    CHECK(rasProbe(host, "grey.ras", NULL, &info, error, sizeof error) == 0);
    CHECK(info.depth == 8 && info.channels == 1 && info.paletteSize == 256); /* the grey ramp */

    CHECK(rasProbe(host, "mapped-rle.ras", NULL, &info, error, sizeof error) == 0);
    CHECK(info.depth == 8 && info.channels == 3 && info.paletteSize == 3 && info.byteRuns == 1);

    CHECK(rasProbe(host, "runs.ras", NULL, &info, error, sizeof error) == 0);
    CHECK(info.depth == 24 && info.channels == 3 && info.paletteSize == 0 && info.byteRuns == 1);
}

static void checkInfoJson(RasHost* host) {
    char json[512];
    char error[512] = "";
    const long length = rasInfoJson(host, "runs.ras", json, sizeof json, error, sizeof error);
    CHECK(length > 0 && (size_t)length == strlen(json));
    CHECK(strncmp(json, "{\"file\":\"runs.ras\"", 18) == 0);
    CHECK_TEXT(json, "\"width\":2");
    CHECK_TEXT(json, "\"bitsPerPixel\":24");
    CHECK_TEXT(json, "\"formatCode\":288");
    CHECK(json[length - 1] == '}');

    /* Too small a buffer: cut, NUL-terminated, and the length says so. */
    char small[8];
    CHECK(rasInfoJson(host, "runs.ras", small, sizeof small, error, sizeof error) == length);
    CHECK(strlen(small) == sizeof small - 1);

    CHECK(rasInfoJson(host, "missing.ras", json, sizeof json, error, sizeof error) == -1);
    CHECK(strncmp(error, "missing.ras: ", 13) == 0);
}

/* Loads path in kind into a buffer sized from its probe; stride = row + pad. */
static int load(RasHost* host, const char* path, int kind, size_t pad, unsigned char* pixels, size_t size,
                unsigned char palette[768], int32_t* paletteSize, char* error, size_t errorSize) {
    RasImageInfo info;
    if (rasProbe(host, path, NULL, &info, error, errorSize) != 0) return 1;
    const size_t channels = kind == RAS_PIXELS_RGB ? 3 : kind == RAS_PIXELS_INDEX ? 1 : (size_t)info.channels;
    const size_t stride = (size_t)info.width * channels + pad;
    if (stride * (size_t)info.height > size) return 2;
    return rasLoad(host, path, NULL, &info, kind, pixels, stride, palette, paletteSize, error, errorSize);
}

static void checkLoad(RasHost* host) {
    unsigned char pixels[64];
    unsigned char palette[768];
    int32_t paletteSize = -1;
    char error[512] = "";

    /* 1 bit: grey bytes, colour, and indices with the white-black ramp. */
    CHECK(load(host, "bits.ras", RAS_PIXELS_NATURAL, 0, pixels, sizeof pixels, palette, &paletteSize, error,
               sizeof error) == 0);
    const unsigned char bitsGrey[] = {0, 255, 0, 255, 0, 255};
    CHECK(memcmp(pixels, bitsGrey, sizeof bitsGrey) == 0);
    CHECK(paletteSize == 2);
    CHECK(palette[0] == 255 && palette[1] == 255 && palette[2] == 255 && palette[3] == 0);

    memset(pixels, 0x77, sizeof pixels);
    CHECK(load(host, "bits.ras", RAS_PIXELS_RGB, 2, pixels, sizeof pixels, NULL, NULL, error, sizeof error) == 0);
    const unsigned char bitsRgb[] = {0, 0, 0, 255, 255, 255, 0, 0, 0, 0x77, 0x77};
    CHECK(memcmp(pixels, bitsRgb, sizeof bitsRgb) == 0); /* the caller's padding is left alone */
    CHECK(pixels[11] == 255 && pixels[12] == 255 && pixels[13] == 255);

    CHECK(load(host, "bits.ras", RAS_PIXELS_INDEX, 0, pixels, sizeof pixels, palette, &paletteSize, error,
               sizeof error) == 0);
    const unsigned char bitsIndex[] = {1, 0, 1, 0, 1, 0};
    CHECK(memcmp(pixels, bitsIndex, sizeof bitsIndex) == 0);

    /* A colour map: colour pixels, or indices with every entry set. */
    CHECK(load(host, "mapped.ras", RAS_PIXELS_NATURAL, 0, pixels, sizeof pixels, palette, &paletteSize, error,
               sizeof error) == 0);
    const unsigned char mappedRgb[] = {0, 0, 255, 255, 0, 0};
    CHECK(memcmp(pixels, mappedRgb, sizeof mappedRgb) == 0);
    CHECK(paletteSize == 3);
    memset(palette, 0x55, sizeof palette);
    CHECK(load(host, "mapped.ras", RAS_PIXELS_INDEX, 0, pixels, sizeof pixels, palette, &paletteSize, error,
               sizeof error) == 0);
    CHECK(pixels[0] == 2 && pixels[1] == 0);
    CHECK(palette[6] == 0 && palette[7] == 0 && palette[8] == 255);
    CHECK(palette[9] == 0 && palette[767] == 0); /* past the map: black, not left as it was */

    memset(palette, 0x55, sizeof palette);
    CHECK(load(host, "mapped-rle.ras", RAS_PIXELS_NATURAL, 0, pixels, sizeof pixels, palette, &paletteSize, error,
               sizeof error) == 0);
    CHECK(memcmp(pixels, mappedRgb, sizeof mappedRgb) == 0);
    CHECK(paletteSize == 3 && palette[0] == 255 && palette[8] == 255 && palette[9] == 0);

    CHECK(load(host, "grey.ras", RAS_PIXELS_NATURAL, 0, pixels, sizeof pixels, NULL, &paletteSize, error,
               sizeof error) == 0);
    CHECK(pixels[0] == 0x10 && pixels[1] == 0x20 && paletteSize == 256);

    /* Byte-run data, and red-green-blue order. */
    CHECK(load(host, "runs.ras", RAS_PIXELS_NATURAL, 0, pixels, sizeof pixels, NULL, &paletteSize, error,
               sizeof error) == 0);
    const unsigned char runsRgb[] = {3, 2, 1, 6, 5, 4, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
    CHECK(memcmp(pixels, runsRgb, sizeof runsRgb) == 0);
    CHECK(paletteSize == 0);
    CHECK(load(host, "rgb32.ras", RAS_PIXELS_RGB, 0, pixels, sizeof pixels, NULL, NULL, error, sizeof error) == 0);
    CHECK(pixels[0] == 0x0A && pixels[1] == 0x0B && pixels[2] == 0x0C);

    CHECK(load(host, "runs.ras", RAS_PIXELS_INDEX, 0, pixels, sizeof pixels, NULL, NULL, error, sizeof error) != 0);
    CHECK_TEXT(error, "runs.ras: ");
}

/* ---- Save ------------------------------------------------------------- */

/* Saves, probes and loads back in natural pixels; returns the probe. */
static RasImageInfo roundTrip(RasHost* host, const char* path, int32_t width, int32_t height, int32_t channels,
                              const unsigned char* pixels, size_t stride, const RasSaveOptions* options) {
    RasImageInfo info;
    memset(&info, 0, sizeof info);
    char error[512] = "";
    if (rasSave(host, path, width, height, channels, pixels, stride, options, error, sizeof error) != 0) {
        fprintf(stderr, "save %s: %s\n", path, error);
        ++failures;
        return info;
    }
    CHECK(rasProbe(host, path, NULL, &info, error, sizeof error) == 0);
    CHECK(info.width == width && info.height == height && info.channels == channels);
    const size_t rowBytes = (size_t)width * (size_t)channels;
    unsigned char* back = malloc(rowBytes * (size_t)height);
    CHECK(back != NULL);
    if (back == NULL) return info;
    CHECK(rasLoad(host, path, NULL, &info, RAS_PIXELS_NATURAL, back, rowBytes, NULL, NULL, error, sizeof error) ==
          0);
    for (int32_t y = 0; y < height; ++y) {
        CHECK(memcmp(back + (size_t)y * rowBytes, pixels + (size_t)y * stride, rowBytes) == 0);
    }
    free(back);
    return info;
}

static void checkSave(RasHost* host) {
    /* Black and white grey pixels: 1 bit. */
    const unsigned char bilevel[] = {0, 255, 255, 0, 255, 0, 0, 255};
    RasImageInfo info = roundTrip(host, "bilevel.ras", 4, 2, 1, bilevel, 4, NULL);
    CHECK(info.depth == 1);

    /* Grey levels: 8 bits without a map, rows given with padding. */
    const unsigned char grey[] = {10, 20, 30, 99, 40, 50, 60, 99};
    info = roundTrip(host, "grey-out.ras", 3, 2, 1, grey, 4, NULL);
    CHECK(info.depth == 8 && info.paletteSize == 256);

    /* A few colours: 8 bits with a map. */
    const unsigned char few[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0};
    info = roundTrip(host, "few.ras", 4, 1, 3, few, 12, NULL);
    CHECK(info.depth == 8 && info.paletteSize == 3);

    /* More than 256 colours: 24 bits; byte-run encoded on request. */
    enum { kSide = 17 };
    static unsigned char many[kSide * kSide * 3];
    for (int i = 0; i < kSide * kSide; ++i) {
        many[3 * i] = (unsigned char)(i % 256);
        many[3 * i + 1] = (unsigned char)(i / 256);
        many[3 * i + 2] = 7;
    }
    info = roundTrip(host, "many.ras", kSide, kSide, 3, many, kSide * 3, NULL);
    CHECK(info.depth == 24 && info.byteRuns == 0);
    RasSaveOptions rle = {0, 1, 0, 0};
    info = roundTrip(host, "many-rle.ras", kSide, kSide, 3, many, kSide * 3, &rle);
    CHECK(info.depth == 24 && info.byteRuns == 1);

    /* A depth that would lose colours is refused, unless quantized. */
    char error[512] = "";
    RasSaveOptions four = {4, 0, 0, 0};
    CHECK(rasSave(host, "four.ras", kSide, kSide, 3, many, kSide * 3, &four, error, sizeof error) != 0);
    CHECK(strncmp(error, "four.ras: ", 10) == 0);
    four.quantize = 1;
    CHECK(rasSave(host, "four.ras", kSide, kSide, 3, many, kSide * 3, &four, error, sizeof error) == 0);
    CHECK(rasProbe(host, "four.ras", NULL, &info, error, sizeof error) == 0 && info.depth == 4);
    four.dither = 1;
    CHECK(rasSave(host, "four.ras", kSide, kSide, 3, many, kSide * 3, &four, error, sizeof error) == 0);
    CHECK(rasProbe(host, "four.ras", NULL, &info, error, sizeof error) == 0 && info.depth == 4);

    CHECK(rasSave(host, "no-such-folder/out.ras", 4, 2, 1, bilevel, 4, NULL, error, sizeof error) != 0);
    CHECK_TEXT(error, "no-such-folder/out.ras");
    CHECK(rasSave(host, "bad.ras", 4, 2, 2, bilevel, 8, NULL, error, sizeof error) != 0);
    CHECK(strncmp(error, "bad.ras: ", 9) == 0);
    CHECK(rasSave(host, "bad.ras", 4, 2, 1, bilevel, 3, NULL, error, sizeof error) != 0);
    CHECK(rasSave(host, "bad.ras", 70000, 1, 1, bilevel, 70000, NULL, error, sizeof error) != 0);
    CHECK_TEXT(error, "65535");
}

/* ---- Failures ----------------------------------------------------------- */

static void checkFailures(RasHost* host) {
    char error[512] = "";
    RasImageInfo info;
    CHECK(rasProbe(host, "missing.ras", NULL, &info, error, sizeof error) != 0);
    CHECK(strncmp(error, "missing.ras: ", 13) == 0);
    CHECK_TEXT(error, "cannot open");

    CHECK(rasProbe(host, "text.ras", NULL, &info, error, sizeof error) != 0);
    CHECK(strncmp(error, "text.ras: ", 10) == 0);

    /* The size guard refuses from the header, in the probe and the load. */
    RasLimits limits;
    rasDefaultLimits(&limits);
    CHECK(limits.maxPixels == 268435456u && limits.maxBytes == 1073741824u);
    limits.maxPixels = 5;
    CHECK(rasProbe(host, "bits.ras", &limits, &info, error, sizeof error) != 0);
    CHECK(strncmp(error, "bits.ras: ", 10) == 0);
    CHECK_TEXT(error, "over the limit of 5 pixels");
    CHECK(rasProbe(host, "bits.ras", NULL, &info, error, sizeof error) == 0);
    unsigned char pixels[64];
    CHECK(rasLoad(host, "bits.ras", &limits, &info, RAS_PIXELS_NATURAL, pixels, 3, NULL, NULL, error,
                  sizeof error) != 0);
    CHECK_TEXT(error, "over the limit");
    rasDefaultLimits(&limits);
    limits.maxBytes = 8;
    CHECK(rasProbe(host, "bits.ras", &limits, &info, error, sizeof error) != 0);
    CHECK_TEXT(error, "over the limit of 8");

    /* A buffer made for another image is never written into. */
    CHECK(rasProbe(host, "bits.ras", NULL, &info, error, sizeof error) == 0);
    RasImageInfo other = info;
    other.height = 1;
    memset(pixels, 0x33, sizeof pixels);
    CHECK(rasLoad(host, "bits.ras", NULL, &other, RAS_PIXELS_NATURAL, pixels, 3, NULL, NULL, error, sizeof error) !=
          0);
    CHECK_TEXT(error, "changed since it was probed");
    CHECK(pixels[0] == 0x33);
    CHECK(rasLoad(host, "bits.ras", NULL, &info, RAS_PIXELS_RGB, pixels, 8, NULL, NULL, error, sizeof error) != 0);
    CHECK(rasLoad(host, "bits.ras", NULL, &info, 7, pixels, 8, NULL, NULL, error, sizeof error) != 0);

    /* Nor one made for grey pixels, when the file has gained a colour map
     * since: whether the probe asked the filter (standard rows) or read the
     * map itself (byte-run data). */
    const unsigned char map[] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    const unsigned char indexed[] = {2, 0};
    const char* const swapped[] = {"swapped.ras", "swapped-rle.ras"};
    for (unsigned long type = 1; type <= 2; ++type) {
        const char* path = swapped[type - 1];
        writeRaster(path, 2, 1, 8, type, NULL, 0, indexed, sizeof indexed);
        CHECK(rasProbe(host, path, NULL, &info, error, sizeof error) == 0 && info.channels == 1);
        writeRaster(path, 2, 1, 8, type, map, sizeof map, indexed, sizeof indexed);
        memset(pixels, 0x33, sizeof pixels);
        CHECK(rasLoad(host, path, NULL, &info, RAS_PIXELS_NATURAL, pixels, 2, NULL, NULL, error, sizeof error) != 0);
        CHECK_TEXT(error, "changed since it was probed");
        CHECK(pixels[0] == 0x33 && pixels[1] == 0x33);
        /* Colour rows fit whatever the palette is. */
        CHECK(rasLoad(host, path, NULL, &info, RAS_PIXELS_RGB, pixels, 6, NULL, NULL, error, sizeof error) == 0);
        CHECK(pixels[0] == 0 && pixels[2] == 255 && pixels[3] == 255);
    }

    /* Nor one whose byte-run data was cut short since: the filter would give
     * the missing rows as zeros. */
    const unsigned char runs[] = {1, 2, 3, 4, 5, 6, 0x80, 5, 0x10};
    writeRaster("cut-rle.ras", 2, 2, 24, 2, NULL, 0, runs, sizeof runs);
    CHECK(rasProbe(host, "cut-rle.ras", NULL, &info, error, sizeof error) == 0);
    writeRaster("cut-rle.ras", 2, 2, 24, 2, NULL, 0, runs, 6);
    memset(pixels, 0x33, sizeof pixels);
    CHECK(rasLoad(host, "cut-rle.ras", NULL, &info, RAS_PIXELS_NATURAL, pixels, 6, NULL, NULL, error,
                  sizeof error) != 0);
    CHECK_TEXT(error, "truncated");
    CHECK(pixels[0] == 0x33);

    /* A short error buffer gets the start of the message. */
    char shortError[6];
    CHECK(rasProbe(host, "missing.ras", NULL, &info, shortError, sizeof shortError) != 0);
    CHECK(strcmp(shortError, "missi") == 0);
    CHECK(rasProbe(host, "missing.ras", NULL, &info, NULL, 0) != 0);

    /* No filter there: the message names the path. */
    CHECK(rasHostOpen("nothing-here.so", error, sizeof error) == NULL);
    CHECK_TEXT(error, "nothing-here.so");
}

/* ---- One host, many threads ---------------------------------------------- */

#ifndef _WIN32
struct Shared {
    RasHost* host;
    int failed;
};

static void* loadMany(void* argument) {
    struct Shared* shared = argument;
    unsigned char pixels[12];
    char error[256];
    for (int i = 0; i < 200; ++i) {
        RasImageInfo info;
        if (rasProbe(shared->host, "runs.ras", NULL, &info, error, sizeof error) != 0 ||
            rasLoad(shared->host, "runs.ras", NULL, &info, RAS_PIXELS_RGB, pixels, 6, NULL, NULL, error,
                    sizeof error) != 0 ||
            pixels[0] != 3 || pixels[11] != 0x10) {
            shared->failed = 1;
        }
    }
    return NULL;
}

static void checkThreads(RasHost* host) {
    enum { kThreads = 4 };
    pthread_t threads[kThreads];
    struct Shared shared[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        shared[i].host = host;
        shared[i].failed = 0;
        CHECK(pthread_create(&threads[i], NULL, loadMany, &shared[i]) == 0);
    }
    for (int i = 0; i < kThreads; ++i) {
        pthread_join(threads[i], NULL);
        CHECK(shared[i].failed == 0);
    }
}
#endif

/* ---- Rows handed on --------------------------------------------------- */

struct Collected {
    unsigned char pixels[64];
    int32_t rows;
    int32_t stopAt; /* the row whose function asks to stop; -1 never */
    int inOrder;
};

static int collectRow(void* context, int32_t index, const uint8_t* row) {
    struct Collected* c = context;
    c->inOrder = c->inOrder && index == c->rows;
    memcpy(c->pixels + 6 * index, row, 6); /* 2 pixels of red, green, blue */
    ++c->rows;
    return index == c->stopAt;
}

/* The rows of rasSourceLoadRows are the rows rasSourceLoad stores, in order;
 * a row function that asks to stop gets no more rows and the load fails as
 * stopped. */
static void checkLoadRows(RasHost* host) {
    RasError failure;
    RasSource* source = rasOpenPath(host, "runs.ras", NULL, &failure);
    CHECK(source != NULL);
    if (source == NULL) return;
    unsigned char stored[12];
    CHECK(rasSourceLoad(source, RAS_PIXELS_RGB, stored, 6, NULL, NULL, 0, NULL, &failure) == 0);
    struct Collected all = {{0}, 0, -1, 1};
    int32_t rowsRead = 0;
    CHECK(rasSourceLoadRows(source, RAS_PIXELS_RGB, collectRow, &all, NULL, NULL, 0, &rowsRead, &failure) == 0);
    CHECK(all.rows == 2 && all.inOrder && rowsRead == 2);
    CHECK(memcmp(all.pixels, stored, sizeof stored) == 0);
    struct Collected first = {{0}, 0, 0, 1};
    CHECK(rasSourceLoadRows(source, RAS_PIXELS_RGB, collectRow, &first, NULL, NULL, 0, NULL, &failure) != 0);
    CHECK(failure.code == RAS_FAILURE_STOPPED && first.rows == 1);
    CHECK(strcmp(rasFailureWord(failure.code), "stopped") == 0);
    CHECK(rasSourceLoadRows(source, RAS_PIXELS_RGB, NULL, NULL, NULL, NULL, 0, NULL, &failure) != 0);
    CHECK(failure.code == RAS_FAILURE_BAD_ARGUMENT);
    rasCloseSource(source);
}

int main(void) {
    writeFixtures();
    char error[512] = "";
    /* The default search finds the filter beside this program. */
    RasHost* host = rasHostOpen(NULL, error, sizeof error);
    if (host == NULL) {
        fprintf(stderr, "rasHostOpen: %s\n", error);
        return 1;
    }
    CHECK(strlen(rasHostVersion()) > 0);
    checkProbe(host);
    checkInfoJson(host);
    checkLoad(host);
    checkLoadRows(host);
    checkSave(host);
    checkFailures(host);
#ifndef _WIN32
    checkThreads(host);
#endif
    rasHostClose(host);
    if (failures > 0) fprintf(stderr, "%d checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
