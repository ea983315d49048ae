#include "raster_names.h"

#include <cctype>

namespace rasconv {

namespace {

constexpr const char* kRasterExtensions[] = {"ras", "sun", "rs", "im1", "im8", "im24", "im32"};

}  // namespace

bool isRasterExtension(const std::string& extension) {
    std::string ext = extension;
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : kRasterExtensions) {
        if (ext == known) return true;
    }
    return false;
}

bool hasRasterExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    // A path ending in a dot passes an empty extension, which matches no entry.
    return isRasterExtension(path.substr(dot + 1));
}

std::string rasterExtensionList() {
    std::string list;
    const size_t count = sizeof kRasterExtensions / sizeof kRasterExtensions[0];
    for (size_t i = 0; i < count; ++i) {
        // The separator goes before an entry, so the first has none and the last, i = 6 of seven,
        // gets " or ".
        if (i > 0) list += i + 1 == count ? " or " : ", ";
        list += std::string(".") + kRasterExtensions[i];
    }
    return list;
}

}  // namespace rasconv
