/* How often the C API has the filter load a file: a probe and a load of a
 * byte-run file must not scan its data more than once, since the filter
 * decodes byte-run data whole before it hands the first row.  Run with the
 * counting filter's path; writes its files in the current folder. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rashost.h"
#include "raster_write.h"

static int failures = 0;

struct Case {
    const char* path;
    int probeLoads; /* fltLoad calls rasProbe makes */
    int loadLoads;  /* and rasLoad */
};

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: rashost_load_count_test COUNTING_FILTER\n");
        return 2;
    }
    void* counting = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    void* found = counting != NULL ? dlsym(counting, "countedLoads") : NULL;
    if (found == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    long (*countedLoads)(void);
    memcpy(&countedLoads, &found, sizeof countedLoads);

    const unsigned char grey[] = {0, 85, 170, 255, 0, 85, 170, 255, 0, 85, 170, 255};
    const unsigned char colours[] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    const unsigned char rows8[] = {0, 1, 2, 3};
    const unsigned char rows24[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const unsigned char runs24[] = {1, 2, 3, 4, 5, 6, 0x80, 5, 7};
    const unsigned char rows1[] = {0x40, 0, 0xC0, 0};
    /* Every file 2 x 2 pixels, as pixels below is sized. */
    writeRasterFile("colour.ras", 2, 2, 24, 1, 0, NULL, 0, rows24, sizeof rows24);
    writeRasterFile("colour-rle.ras", 2, 2, 24, 2, 0, NULL, 0, runs24, sizeof runs24);
    writeRasterFile("grey-rle.ras", 2, 2, 8, 2, 0, NULL, 0, rows8, sizeof rows8);
    writeRasterFile("grey-map-rle.ras", 2, 2, 8, 2, 1, grey, sizeof grey, rows8, sizeof rows8);
    writeRasterFile("colour-map-rle.ras", 2, 2, 8, 2, 1, colours, sizeof colours, rows8, sizeof rows8);
    writeRasterFile("bits-rle.ras", 2, 2, 1, 2, 0, NULL, 0, rows1, sizeof rows1);
    writeRasterFile("grey.ras", 2, 2, 8, 1, 0, NULL, 0, rows8, sizeof rows8);
    writeRasterFile("raw-map-rle.ras", 2, 2, 8, 2, 2, colours, sizeof colours, rows8, sizeof rows8);
    /* Colour pixels need no palette; every other file has its palette
     * derived by the host from the map by the filter's own rule, raw maps
     * included, so only the load asks the filter. */
    const struct Case cases[] = {
        {"colour.ras", 0, 1},         {"colour-rle.ras", 0, 1},     {"grey-rle.ras", 0, 1},
        {"grey-map-rle.ras", 0, 1},   {"colour-map-rle.ras", 0, 1}, {"bits-rle.ras", 0, 1},
        {"grey.ras", 0, 1},           {"raw-map-rle.ras", 0, 1},
    };

    char error[512] = "";
    RasHost* host = rasHostOpen(argv[1], error, sizeof error);
    if (host == NULL) {
        fprintf(stderr, "rasHostOpen: %s\n", error);
        return 1;
    }
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct Case* c = &cases[i];
        RasImageInfo info;
        unsigned char pixels[2 * 2 * 3];
        const long before = countedLoads();
        if (rasProbe(host, c->path, NULL, &info, error, sizeof error) != 0) {
            fprintf(stderr, "%s: probe: %s\n", c->path, error);
            ++failures;
            continue;
        }
        const long probed = countedLoads();
        if (rasLoad(host, c->path, NULL, &info, RAS_PIXELS_NATURAL, pixels, 2 * (size_t)info.channels, NULL, NULL,
                    error, sizeof error) != 0) {
            fprintf(stderr, "%s: load: %s\n", c->path, error);
            ++failures;
            continue;
        }
        const long loaded = countedLoads();
        if (probed - before != c->probeLoads || loaded - probed != c->loadLoads) {
            fprintf(stderr, "%s: the filter loaded it %ld times for rasProbe and %ld for rasLoad, not %d and %d\n",
                    c->path, probed - before, loaded - probed, c->probeLoads, c->loadLoads);
            ++failures;
        }
    }
    rasHostClose(host);
    if (failures > 0) fprintf(stderr, "%d checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
