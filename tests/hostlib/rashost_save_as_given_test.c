/* The C API's saves of what the caller holds: indices with their colour map
 * written byte for byte as given (every entry, in order), a depth's fixed
 * palette written as no map, alpha in the 32-bit pad byte; and loads of
 * alpha.  The files are compared with the bytes they must hold, written out
 * here by hand.  Run in a fresh folder: every name is relative. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_checks.h"
#include "rashost.h"
#include "raster_write.h"

/* The whole file at path equals the header fields, map and data given. */
static void checkFile(const char* path, unsigned long width, unsigned long height, unsigned long depth,
                      const unsigned char* map, size_t mapLength, const unsigned char* data, size_t dataLength) {
    static unsigned char want[4096];
    static unsigned char have[4096];
    putWord(want, 0x59a66a95UL);
    putWord(want + 4, width);
    putWord(want + 8, height);
    putWord(want + 12, depth);
    putWord(want + 16, (unsigned long)dataLength);
    putWord(want + 20, 1);
    putWord(want + 24, mapLength > 0 ? 1 : 0);
    putWord(want + 28, (unsigned long)mapLength);
    if (mapLength > 0) memcpy(want + 32, map, mapLength);
    memcpy(want + 32 + mapLength, data, dataLength);
    const size_t size = 32 + mapLength + dataLength;
    FILE* file = fopen(path, "rb");
    CHECK(file != NULL);
    if (file == NULL) return;
    const size_t got = fread(have, 1, sizeof have, file);
    fclose(file);
    CHECK(got == size);
    if (got != size || memcmp(want, have, size) != 0) {
        fprintf(stderr, "%s: not the bytes expected\n", path);
        ++failures;
    }
}

static void checkIndexed(RasHost* host) {
    char error[512] = "";
    RasError failed;
    /* Five entries, the second and fourth unused, in no order: 8 bits by
     * default, the map as three planes of every entry. */
    const unsigned char palette[] = {250, 0, 0, 0, 0, 0, 9, 8, 7, 0, 200, 100, 255, 255, 255};
    const unsigned char indices[] = {4, 0, 2, 99, 2, 0, 4, 99}; /* rows of 3, a stride of 4 */
    const unsigned char planes[] = {250, 0, 9, 0, 255, 0, 0, 8, 200, 255, 0, 0, 7, 100, 255};
    CHECK(rasSaveIndexed(host, "i8.ras", 3, 2, indices, 4, palette, 5, NULL, &failed) == 0);
    const unsigned char rows8[] = {4, 0, 2, 0, 2, 0, 4, 0};
    checkFile("i8.ras", 3, 2, 8, planes, sizeof planes, rows8, sizeof rows8);

    /* At 4 bits on request: two pixels a byte, first in the high half. */
    RasSaveOptions four = {4, 0, 0, 0};
    CHECK(rasSaveIndexed(host, "i4.ras", 3, 2, indices, 4, palette, 5, &four, &failed) == 0);
    const unsigned char rows4[] = {0x40, 0x20, 0x20, 0x40};
    checkFile("i4.ras", 3, 2, 4, planes, sizeof planes, rows4, sizeof rows4);

    /* White then black is the 1-bit file's own palette: no map. */
    const unsigned char bw[] = {255, 255, 255, 0, 0, 0};
    const unsigned char bits[] = {1, 0, 1, 1, 0, 0, 0, 0, 1};
    CHECK(rasSaveIndexed(host, "i1.ras", 9, 1, bits, 9, bw, 2, NULL, &failed) == 0);
    const unsigned char rows1[] = {0xB0, 0x80};
    checkFile("i1.ras", 9, 1, 1, NULL, 0, rows1, sizeof rows1);

    /* Loaded back: the indices and the map as they went in. */
    RasImageInfo info;
    CHECK(rasProbe(host, "i8.ras", NULL, &info, error, sizeof error) == 0 && info.paletteSize == 5);
    unsigned char back[6];
    unsigned char table[768];
    int32_t entries = 0;
    CHECK(rasLoad(host, "i8.ras", NULL, &info, RAS_PIXELS_INDEX, back, 3, table, &entries, error, sizeof error) == 0);
    CHECK(entries == 5 && memcmp(table, palette, sizeof palette) == 0);
    CHECK(memcmp(back, indices, 3) == 0 && memcmp(back + 3, indices + 4, 3) == 0);

    /* What cannot be written as given is refused, with its code. */
    CHECK(rasSaveIndexed(host, "bad.ras", 3, 2, indices, 4, palette, 3, NULL, &failed) != 0);
    CHECK(failed.code == RAS_FAILURE_BAD_ARGUMENT);
    CHECK(strcmp(failed.message, "index 4 is past the colour map's 3 entries") == 0);
    RasSaveOptions one = {1, 0, 0, 0};
    CHECK(rasSaveIndexed(host, "bad.ras", 3, 2, indices, 4, palette, 5, &one, &failed) != 0);
    CHECK(failed.code == RAS_FAILURE_TOO_MANY_COLOURS);
    CHECK(strcmp(failed.message, "the colour map has 5 entries, more than depth 1 can index (2)") == 0);
    RasSaveOptions deep = {24, 0, 0, 0};
    CHECK(rasSaveIndexed(host, "bad.ras", 3, 2, indices, 4, palette, 5, &deep, &failed) != 0);
    CHECK(failed.code == RAS_FAILURE_UNSUPPORTED_DEPTH);
    CHECK(rasSaveIndexed(host, "bad.ras", 3, 2, indices, 4, palette, 0, NULL, &failed) != 0);
    CHECK(failed.code == RAS_FAILURE_BAD_ARGUMENT);
    CHECK(rasSaveIndexed(host, "bad.ras", 3, 2, indices, 2, palette, 5, NULL, &failed) != 0);
    CHECK(failed.code == RAS_FAILURE_BAD_ARGUMENT);
    RasSaveOptions quantize = {8, 0, 1, 0};
    CHECK(rasSaveIndexed(host, "bad.ras", 3, 2, indices, 4, palette, 5, &quantize, &failed) != 0);
    CHECK(failed.code == RAS_FAILURE_BAD_ARGUMENT);
    CHECK(rasSaveIndexed(host, "no-such-folder/i.ras", 3, 2, indices, 4, palette, 5, NULL, &failed) != 0);
    CHECK(failed.code == RAS_FAILURE_CANNOT_WRITE);
    FILE* made = fopen("bad.ras", "rb");
    CHECK(made == NULL);
    if (made != NULL) fclose(made);
}

static void checkAlpha(RasHost* host) {
    char error[512] = "";
    RasError failed;
    /* Red, green, blue, alpha in; the pad byte (alpha), blue, green, red out. */
    const unsigned char rgba[] = {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255};
    CHECK(rasSaveRgba(host, "a.ras", 3, 1, rgba, 12, NULL, &failed) == 0);
    const unsigned char row[] = {0, 30, 20, 10, 128, 60, 50, 40, 255, 90, 80, 70};
    checkFile("a.ras", 3, 1, 32, NULL, 0, row, sizeof row);

    RasImageInfo info;
    unsigned char back[12];
    CHECK(rasProbe(host, "a.ras", NULL, &info, error, sizeof error) == 0);
    CHECK(rasLoad(host, "a.ras", NULL, &info, RAS_PIXELS_RGBA, back, 12, NULL, NULL, error, sizeof error) == 0);
    CHECK(memcmp(back, rgba, sizeof rgba) == 0);
    /* An RGB-ordered 32-bit file: pad, red, green, blue. */
    const unsigned char ordered[] = {7, 1, 2, 3};
    writeRasterFile("rgb32.ras", 1, 1, 32, 3, 0, NULL, 0, ordered, sizeof ordered);
    CHECK(rasProbe(host, "rgb32.ras", NULL, &info, error, sizeof error) == 0);
    CHECK(rasLoad(host, "rgb32.ras", NULL, &info, RAS_PIXELS_RGBA, back, 4, NULL, NULL, error, sizeof error) == 0);
    CHECK(back[0] == 1 && back[1] == 2 && back[2] == 3 && back[3] == 7);
    /* A file without a pad byte is opaque. */
    const unsigned char grey[] = {9, 0};
    writeRasterFile("grey.ras", 1, 1, 8, 1, 0, NULL, 0, grey, sizeof grey);
    CHECK(rasProbe(host, "grey.ras", NULL, &info, error, sizeof error) == 0);
    CHECK(rasLoad(host, "grey.ras", NULL, &info, RAS_PIXELS_RGBA, back, 4, NULL, NULL, error, sizeof error) == 0);
    CHECK(back[0] == 9 && back[1] == 9 && back[2] == 9 && back[3] == 255);

    RasSaveOptions deep = {24, 0, 0, 0};
    CHECK(rasSaveRgba(host, "bad.ras", 3, 1, rgba, 12, &deep, &failed) != 0);
    CHECK(failed.code == RAS_FAILURE_UNSUPPORTED_DEPTH);
    CHECK(strcmp(failed.message, "alpha is kept only at 32 bits, in the pad byte, not at depth 24") == 0);
    CHECK(rasSaveRgba(host, "bad.ras", 3, 1, rgba, 11, NULL, &failed) != 0);
    CHECK(failed.code == RAS_FAILURE_BAD_ARGUMENT);
    CHECK(rasSaveRgba(host, "bad.ras", 70000, 1, rgba, 280000, NULL, &failed) != 0);
    CHECK(failed.code == RAS_FAILURE_TOO_LARGE);
}

int main(void) {
    char error[512] = "";
    RasHost* host = rasHostOpen(NULL, error, sizeof error);
    if (host == NULL) {
        fprintf(stderr, "rasHostOpen: %s\n", error);
        return 1;
    }
    checkIndexed(host);
    checkAlpha(host);
    rasHostClose(host);
    if (failures > 0) fprintf(stderr, "%d checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
