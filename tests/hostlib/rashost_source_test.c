/* Raster sources and coded failures through the C API, from C11: every
 * failure a front end must tell apart has its code and words that do not
 * name the file; a header is read from its first bytes alone; bytes in
 * memory load as the same file does; a partial load keeps the rows a cut
 * file holds; a FIFO is read once; rows whose stride overflows are refused.
 * Run in a fresh folder: every name is relative. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef _WIN32
#include <pthread.h>
#include <sys/stat.h>
#endif

#include "c_checks.h"
#include "rashost.h"
#include "raster_write.h"

static unsigned char* readAll(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    unsigned char* bytes = malloc(1 << 16);
    *size = fread(bytes, 1, 1 << 16, file);
    fclose(file);
    return bytes;
}

/* ---- Coded failures ------------------------------------------------------ */

struct FailureCase {
    const char* path;
    int step;  /* 0: opening the source, 1: its probe, 2: its load */
    int32_t code;
    const char* word;
};

static void writeFailureFixtures(void) {
    const unsigned char rows[] = {1, 2, 3, 4};
    writeRasterFile("deep.ras", 2, 2, 16, 1, 0, NULL, 0, rows, sizeof rows);
    writeRasterFile("empty.ras", 0, 5, 8, 1, 0, NULL, 0, rows, sizeof rows);
    /* Whole, 40 x 40: over a limit, not short. */
    unsigned char square[40 * 40];
    memset(square, 7, sizeof square);
    writeRasterFile("wide.ras", 40, 40, 8, 1, 0, NULL, 0, square, sizeof square);
    writeRasterFile("cut.ras", 2, 4, 8, 1, 0, NULL, 0, rows, sizeof rows);
    /* 2 x 4 at 8 bits: one run of 4 bytes decodes half the image. */
    const unsigned char runs[] = {0x80, 3, 9};
    writeRasterFile("cut-rle.ras", 2, 4, 8, 2, 0, NULL, 0, runs, sizeof runs);
    /* A map of 6 bytes of which 2 are there. */
    const unsigned char map[] = {1, 2, 3, 4, 5, 6};
    writeRasterFile("cut-map.ras", 2, 2, 8, 1, 1, map, sizeof map, NULL, 0);
    size_t size = 0;
    unsigned char* whole = readAll("cut-map.ras", &size);
    FILE* file = fopen("cut-map.ras", "wb");
    if (file != NULL) {
        fwrite(whole, 1, 34, file);
        fclose(file);
    }
    free(whole);
    file = fopen("short.ras", "wb");
    if (file != NULL) {
        fwrite("\x59\xa6\x6a\x95\0\0\0\2", 1, 8, file);
        fclose(file);
    }
    file = fopen("words.ras", "wb");
    if (file != NULL) {
        fputs("plain words, not an image\n", file);
        fclose(file);
    }
#ifndef _WIN32
    mkdir("folder.ras", 0700);
#endif
}

static void checkFailureCodes(RasHost* host) {
    writeFailureFixtures();
    const struct FailureCase cases[] = {
        {"missing.ras", 0, RAS_FAILURE_CANNOT_OPEN, "cannot-open"},
#ifndef _WIN32
        {"folder.ras", 0, RAS_FAILURE_CANNOT_OPEN, "cannot-open"},
#endif
        {"words.ras", 1, RAS_FAILURE_NOT_RASTER, "not-raster"},
        {"short.ras", 1, RAS_FAILURE_TRUNCATED_HEADER, "truncated-header"},
        {"deep.ras", 1, RAS_FAILURE_UNSUPPORTED_DEPTH, "unsupported-depth"},
        {"empty.ras", 1, RAS_FAILURE_EMPTY_IMAGE, "empty-image"},
        {"wide.ras", 1, RAS_FAILURE_OVER_PIXEL_LIMIT, "over-pixel-limit"},
        {"cut.ras", 1, RAS_FAILURE_TRUNCATED_ROWS, "truncated-rows"},
        {"cut-map.ras", 1, RAS_FAILURE_TRUNCATED_MAP, "truncated-map"},
        /* Byte-run data is read once, by the filter's load. */
        {"cut-rle.ras", 2, RAS_FAILURE_TRUNCATED_ROWS, "truncated-rows"},
    };
    RasLimits limits;
    rasDefaultLimits(&limits);
    limits.maxPixels = 1000;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct FailureCase* c = &cases[i];
        RasError error;
        memset(&error, 0x55, sizeof error);
        RasSource* source = rasOpenPath(host, c->path, &limits, &error);
        int failed = source == NULL;
        if (!failed && c->step >= 1) {
            RasImageInfo info;
            failed = rasSourceProbe(source, 0, &info, &error) != 0;
            if (!failed && c->step == 2) {
                unsigned char pixels[64];
                failed = rasSourceLoad(source, RAS_PIXELS_NATURAL, pixels, 8, NULL, NULL, 0, NULL, &error) != 0;
            }
        }
        if (!failed || error.code != c->code || strcmp(rasFailureWord(error.code), c->word) != 0 ||
            error.message[0] == '\0' || strstr(error.message, c->path) != NULL) {
            fprintf(stderr, "%s: failed %d, code %d (%s), message \"%s\"; want %s\n", c->path, failed, error.code,
                    rasFailureWord(error.code), error.message, c->word);
            ++failures;
        }
        if (c->code == RAS_FAILURE_CANNOT_OPEN) CHECK(error.systemError != 0);
        rasCloseSource(source);
    }
    /* The byte limit, and what the words of an unknown code are. */
    limits.maxPixels = UINT64_MAX;
    limits.maxBytes = 1000;
    RasError error;
    RasSource* source = rasOpenPath(host, "wide.ras", &limits, &error);
    RasImageInfo info;
    CHECK(source != NULL && rasSourceProbe(source, 0, &info, &error) != 0 &&
          error.code == RAS_FAILURE_OVER_BYTE_LIMIT);
    rasCloseSource(source);
    CHECK(strcmp(rasFailureWord(RAS_FAILURE_COUNT), "unknown") == 0);
    CHECK(strcmp(rasFailureWord(-1), "unknown") == 0);
    /* A save's failures carry codes too, and name no option of rasconv. */
    const unsigned char colours[] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    RasSaveOptions options = {1, 0, 0, 0};
    CHECK(rasSaveEx(host, "three.ras", 3, 1, 3, colours, 9, &options, &error) != 0 &&
          error.code == RAS_FAILURE_TOO_MANY_COLOURS && strstr(error.message, "--") == NULL);
    CHECK(rasSaveEx(host, "huge.ras", 70000, 1, 1, colours, 70000, NULL, &error) != 0 &&
          error.code == RAS_FAILURE_TOO_LARGE && strstr(error.message, "huge.ras") == NULL);
    CHECK(rasHostOpenEx("no-such-filter.so", &error) == NULL && error.code == RAS_FAILURE_FILTER_NOT_FOUND);
}

/* ---- Headers from their first bytes -------------------------------------- */

static void checkHeaderBytes(RasHost* host) {
    const unsigned char map[] = {1, 2, 3, 4, 5, 6};
    const unsigned char runs[] = {0x80, 5, 1};
    writeRasterFile("header.ras", 3, 2, 8, 2, 1, map, sizeof map, runs, sizeof runs);
    size_t size = 0;
    unsigned char* bytes = readAll("header.ras", &size);
    RasHeader header;
    RasError error;
    /* While the file arrives: too short until the header is whole. */
    for (size_t n = 1; n < 32; ++n) {
        CHECK(rasReadHeaderBytes(bytes, n, &header, &error) != 0 && error.code == RAS_FAILURE_TRUNCATED_HEADER);
    }
    CHECK(rasReadHeaderBytes(bytes, 32, &header, &error) == 0 && error.code == RAS_FAILURE_NONE);
    CHECK(header.width == 3 && header.height == 2 && header.depth == 8 && header.byteRuns == 1);
    CHECK(header.mapType == 1 && header.mapLength == 6 && header.mapColours == 2 && header.dataOffset == 38);
    CHECK(header.fileSize == 32 && header.lengthField == sizeof runs);
    RasHeader fromFile;
    CHECK(rasReadHeader(host, "header.ras", &fromFile, &error) == 0 && fromFile.fileSize == (int64_t)size);
    fromFile.fileSize = header.fileSize;
    CHECK(memcmp(&fromFile, &header, sizeof header) == 0);
    /* The header the filter reads (a source's) is the one read from bytes,
     * for each kind of file. */
    const char* files[] = {"header.ras", "whole-rle.ras", "cut-rle.ras", "wide.ras", "deep.ras", "cut-map.ras"};
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        size_t fileSize = 0;
        unsigned char* fileBytes = readAll(files[i], &fileSize);
        RasSource* source = rasOpenPath(host, files[i], NULL, &error);
        RasHeader fromFilter, fromBytes;
        CHECK(source != NULL && rasSourceHeader(source, &fromFilter, &error) == 0);
        CHECK(rasReadHeaderBytes(fileBytes, fileSize, &fromBytes, &error) == 0);
        if (memcmp(&fromFilter, &fromBytes, sizeof fromBytes) != 0) {
            fprintf(stderr, "%s: the filter's header differs from the one read from its bytes\n", files[i]);
            ++failures;
        }
        rasCloseSource(source);
        free(fileBytes);
    }
    bytes[1] ^= 1;
    CHECK(rasReadHeaderBytes(bytes, 4, &header, &error) != 0 && error.code == RAS_FAILURE_NOT_RASTER);
    free(bytes);
}

/* ---- Bytes in memory, partial loads ---------------------------------------- */

static void checkBytesAndPartial(RasHost* host) {
    /* 3 x 4 at 8 bits (rows of 4 bytes with the pad) with a map: a run,
     * literals, an escaped 0x80. */
    const unsigned char map[] = {0, 10, 20, 30, 40, 50, 60, 70, 80};
    const unsigned char runs[] = {0x80, 4, 1, 2, 0, 1, 0x80, 0, 2, 1, 0, 0x80, 2, 2, 1};
    writeRasterFile("whole-rle.ras", 3, 4, 8, 2, 1, map, sizeof map, runs, sizeof runs);
    size_t size = 0;
    unsigned char* bytes = readAll("whole-rle.ras", &size);
    RasError error;
    unsigned char fromPath[4 * 9], fromBytes[4 * 9];
    int32_t rows = -1;
    RasSource* source = rasOpenPath(host, "whole-rle.ras", NULL, &error);
    CHECK(source != NULL &&
          rasSourceLoad(source, RAS_PIXELS_RGB, fromPath, 9, NULL, NULL, 0, &rows, &error) == 0 && rows == 4);
    rasCloseSource(source);
    source = rasOpenBytes(host, bytes, size, NULL, &error);
    CHECK(source != NULL && rasSourceLoad(source, RAS_PIXELS_RGB, fromBytes, 9, NULL, NULL, 0, NULL, &error) == 0);
    CHECK(memcmp(fromPath, fromBytes, sizeof fromPath) == 0);
    rasCloseSource(source);

    /* Cut in the second row, after two of its pixels: refused whole, kept
     * in part. */
    const size_t cut = 32 + sizeof map + 4;
    source = rasOpenBytes(host, bytes, cut, NULL, &error);
    unsigned char partial[4 * 9];
    memset(partial, 0x77, sizeof partial);
    CHECK(source != NULL && rasSourceLoad(source, RAS_PIXELS_RGB, partial, 9, NULL, NULL, 0, NULL, &error) != 0 &&
          error.code == RAS_FAILURE_TRUNCATED_ROWS);
    CHECK(rasSourceLoad(source, RAS_PIXELS_RGB, partial, 9, NULL, NULL, RAS_LOAD_PARTIAL, &rows, &error) == 0);
    CHECK(rows == 1 && error.code == RAS_FAILURE_TRUNCATED_ROWS && error.message[0] != '\0');
    CHECK(memcmp(partial, fromPath, 9) == 0);
    /* The second row's first pixels came; what did not is index 0, the
     * map's first colour. */
    CHECK(memcmp(partial + 9, fromPath + 9, 6) == 0);
    for (size_t i = 9 + 6; i < sizeof partial; i += 3) {
        CHECK(partial[i] == 0 && partial[i + 1] == 30 && partial[i + 2] == 60);
    }
    rasCloseSource(source);
    free(bytes);

    /* Rows whose last one cannot be addressed. */
    RasImageInfo info;
    unsigned char pixels[64];
    CHECK(rasProbe(host, "whole-rle.ras", NULL, &info, error.message, sizeof error.message) == 0);
    CHECK(rasLoad(host, "whole-rle.ras", NULL, &info, RAS_PIXELS_NATURAL, pixels, SIZE_MAX, NULL, NULL,
                  error.message, sizeof error.message) != 0);
    source = rasOpenPath(host, "whole-rle.ras", NULL, &error);
    CHECK(rasSourceLoad(source, RAS_PIXELS_NATURAL, pixels, SIZE_MAX / 2, NULL, NULL, 0, NULL, &error) != 0 &&
          error.code == RAS_FAILURE_BAD_ARGUMENT);
    rasCloseSource(source);
}

/* ---- A FIFO, read once ------------------------------------------------------ */

#ifndef _WIN32
static void* feedFifo(void* argument) {
    (void)argument;
    size_t size = 0;
    unsigned char* bytes = readAll("whole-rle.ras", &size);
    FILE* fifo = fopen("input.fifo", "wb");
    if (fifo != NULL) {
        fwrite(bytes, 1, size, fifo);
        fclose(fifo);
    }
    free(bytes);
    return NULL;
}

static void checkFifo(RasHost* host) {
    if (mkfifo("input.fifo", 0600) != 0) {
        fprintf(stderr, "mkfifo: %s\n", strerror(errno));
        ++failures;
        return;
    }
    pthread_t feeder;
    pthread_create(&feeder, NULL, feedFifo, NULL);
    RasError error;
    RasSource* source = rasOpenPath(host, "input.fifo", NULL, &error);
    pthread_join(feeder, NULL);
    RasImageInfo info;
    unsigned char pixels[4 * 9];
    int32_t rows = 0;
    CHECK(source != NULL && rasSourceProbe(source, 0, &info, &error) == 0 && info.width == 3);
    CHECK(rasSourceLoad(source, RAS_PIXELS_RGB, pixels, 9, NULL, NULL, 0, &rows, &error) == 0 && rows == 4);
    /* The escaped 0x80 is an index past the map's three entries. */
    char json[1024];
    CHECK(rasSourceCheckJson(source, "input", json, sizeof json, &error) > 0 &&
          strstr(json, "\"code\":\"indices-past-map\"") != NULL);
    rasCloseSource(source);
    remove("input.fifo");
}
#endif

int main(void) {
    RasError error;
    RasHost* host = rasHostOpenEx(NULL, &error);
    if (host == NULL) {
        fprintf(stderr, "rasHostOpenEx: %s (%s)\n", error.message, rasFailureWord(error.code));
        return 1;
    }
    checkFailureCodes(host);
    checkBytesAndPartial(host);
    checkHeaderBytes(host);
#ifndef _WIN32
    checkFifo(host);
#endif
    rasHostClose(host);
    if (failures > 0) fprintf(stderr, "%d checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
