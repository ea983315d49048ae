/* Built against an installed tree: saves a 5 x 3 grey gradient byte-run
 * encoded at argv[1] through the C API, loads it back, compares, and prints
 * the file's info JSON. */
#include <stdio.h>
#include <string.h>

#include "rashost.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: capi_check OUT.ras\n");
        return 2;
    }
    char error[512];
    RasHost* host = rasHostOpen(NULL, error, sizeof error);
    if (host == NULL) {
        fprintf(stderr, "rasHostOpen: %s\n", error);
        return 1;
    }
    unsigned char pixels[15];
    for (int i = 0; i < 15; ++i) pixels[i] = (unsigned char)(10 * i);
    const RasSaveOptions options = {0, 1, 0, 0};
    RasImageInfo info;
    unsigned char back[15];
    char json[512];
    int status = 1;
    if (rasSave(host, argv[1], 5, 3, 1, pixels, 5, &options, error, sizeof error) != 0 ||
        rasProbe(host, argv[1], NULL, &info, error, sizeof error) != 0 ||
        rasLoad(host, argv[1], NULL, &info, RAS_PIXELS_NATURAL, back, 5, NULL, NULL, error, sizeof error) != 0 ||
        rasInfoJson(host, argv[1], json, sizeof json, error, sizeof error) < 0) {
        fprintf(stderr, "%s\n", error);
    } else if (info.channels != 1 || info.byteRuns != 1 || memcmp(back, pixels, sizeof pixels) != 0) {
        fprintf(stderr, "the pixels or the probe differ from what was saved\n");
    } else {
        printf("%s\n", json);
        status = 0;
    }
    rasHostClose(host);
    return status;
}
