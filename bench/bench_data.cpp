/*
 * Locates binary PNM images and reads them into memory. readMosaic joins a file name to the data
 * folder and hands the path to readPnm, which picks the depth from the magic, parses the text
 * header number by number and then reads the pixels in one call. Failures come back as false with
 * a message that starts with the path, to which readMosaic adds a hint.
 */
#include "bench_data.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace bench {

std::string dataFolder() {
    const char* fromEnvironment = std::getenv("RAS_BENCH_DATA");
    // A variable that is set but empty counts as unset.
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : RAS_BENCH_DATA_DEFAULT;
}

bool readMosaic(const std::string& name, Image* image, std::string* error) {
    if (readPnm(dataFolder() + "/" + name, image, error)) return true;
    *error += " (run scripts/bench-data to make it)";
    return false;
}

namespace {

// One header number, after whitespace and '#' comments.
bool readHeaderNumber(std::FILE* file, int64_t* value) {
    int c = std::fgetc(file);
    while (c != EOF && (std::isspace(c) || c == '#')) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = std::fgetc(file);
        }
        c = std::fgetc(file);
    }
    if (c == EOF || !std::isdigit(c)) return false;
    int64_t number = 0;
    while (c != EOF && std::isdigit(c)) {
        number = number * 10 + (c - '0');
        // Tested after each digit, so the 64-bit number cannot overflow and the later casts to
        // int32_t keep the value.
        if (number > INT32_MAX) return false;
        c = std::fgetc(file);
    }
    // Exactly one whitespace byte ends the last number before the pixels.
    if (c == EOF || !std::isspace(c)) return false;
    *value = number;
    return true;
}

bool fail(std::string* error, const std::string& path, const char* what) {
    *error = path + ": " + what;
    return false;
}

}  // namespace

bool readPnm(const std::string& path, Image* image, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return fail(error, path, "cannot open");
    char magic[2] = {};
    const bool haveMagic = std::fread(magic, 1, 2, file) == 2 && magic[0] == 'P';
    int32_t depth = 0;
    if (haveMagic && magic[1] == '4') depth = 1;
    if (haveMagic && magic[1] == '5') depth = 8;
    if (haveMagic && magic[1] == '6') depth = 24;
    int64_t width = 0;
    int64_t height = 0;
    // A P4 header carries no maximum value; this initial 1 passes the range check below.
    int64_t maxValue = 1;
    bool ok = depth != 0 && readHeaderNumber(file, &width) && readHeaderNumber(file, &height) &&
              (depth == 1 || readHeaderNumber(file, &maxValue)) && maxValue > 0 && maxValue < 256;
    if (!ok) {
        std::fclose(file);
        return fail(error, path, "not a binary PNM file with 8-bit samples");
    }
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->depth = depth;
    // At depth 1 a partly filled last byte counts whole: width 10 gives (10 + 7) / 8 = 2 bytes. At
    // depth 24 it gives 10 * 3 = 30.
    image->rowBytes = depth == 1 ? static_cast<size_t>((width + 7) / 8)
                                 : static_cast<size_t>(width) * static_cast<size_t>(depth / 8);
    image->pixels.resize(image->rowBytes * static_cast<size_t>(height));
    ok = std::fread(image->pixels.data(), 1, image->pixels.size(), file) == image->pixels.size();
    std::fclose(file);
    return ok || fail(error, path, "pixel data cut short");
}

}  // namespace bench
