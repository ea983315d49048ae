/* Raster files written byte by byte for the C API's tests, so that what they
 * hold is what the test says and no code under test made them. */
#ifndef TESTS_HOSTLIB_RASTER_WRITE_H
#define TESTS_HOSTLIB_RASTER_WRITE_H

#include <stdio.h>
#include <stdlib.h>

static void putWord(unsigned char* at, unsigned long value) {
    at[0] = (unsigned char)(value >> 24);
    at[1] = (unsigned char)(value >> 16);
    at[2] = (unsigned char)(value >> 8);
    at[3] = (unsigned char)value;
}

/* The 32-byte header, then the map and the pixel data as given; a file that
 * cannot be made ends the test. */
static void writeRasterFile(const char* path, unsigned long width, unsigned long height, unsigned long depth,
                            unsigned long type, unsigned long mapType, const unsigned char* map, size_t mapLength,
                            const unsigned char* data, size_t dataLength) {
    unsigned char header[32];
    putWord(header, 0x59a66a95UL);
    putWord(header + 4, width);
    putWord(header + 8, height);
    putWord(header + 12, depth);
    putWord(header + 16, (unsigned long)dataLength);
    putWord(header + 20, type);
    putWord(header + 24, mapType);
    putWord(header + 28, (unsigned long)mapLength);
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        fprintf(stderr, "cannot create %s\n", path);
        exit(1);
    }
    fwrite(header, 1, sizeof header, file);
    if (mapLength > 0) fwrite(map, 1, mapLength, file);
    fwrite(data, 1, dataLength, file);
    fclose(file);
}

#endif /* TESTS_HOSTLIB_RASTER_WRITE_H */
