// Writes a raster file from a binary PNM image with the filter's own saver:
// the inputs of the whole-program comparison (bench/compare-peers).
//
//   make_raster IN.pnm OUT.ras [--rle]
//
// The depth follows the PNM kind: P4 gives 1 bit, P5 8 bits with a grey map,
// P6 24 bits (B G R in the file).
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_data.h"
#include "bench_host.h"

int main(int argc, char** argv) {
    const bool byteRun = argc == 4 && std::strcmp(argv[3], "--rle") == 0;
    if (argc != 3 && !byteRun) {
        std::fprintf(stderr, "usage: make_raster IN.pnm OUT.ras [--rle]\n");
        return 2;
    }
    bench::Image image;
    std::string error;
    if (!bench::readPnm(argv[1], &image, &error)) {
        std::fprintf(stderr, "make_raster: %s\n", error.c_str());
        return 1;
    }
    bench::SaveSource source;
    bench::prepareSaveSource(image, &source);
    image = bench::Image{};
    const int32_t result = bench::saveRaster(&source, argv[2], byteRun);
    if (result != RESULT_OK) {
        std::fprintf(stderr, "make_raster: fltSave returned %d for %s\n", result, argv[2]);
        return 1;
    }
    return 0;
}
