#include "info.h"

#include <cstdio>

namespace refhost {

std::string compressionText(const FileInfo& info) {
    std::string text;
    for (size_t i = 0; i < sizeof info.compressionName / sizeof info.compressionName[0]; ++i) {
        const char16_t unit = info.compressionName[i];
        if (unit == u'\0') break;
        // The filter's names are ASCII; anything else is shown as '?'.
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return text;
}

std::string infoText(const std::string& path, const FileInfo& info) {
    return path + "\n" +
           "  width         " + std::to_string(info.width) + "\n" +
           "  height        " + std::to_string(info.height) + "\n" +
           "  depth         " + std::to_string(info.bitsPerPixel) + " bits per pixel\n" +
           "  format code   " + std::to_string(info.formatCode) + "\n" +
           "  compression   " + compressionText(info) + "\n" +
           "  image size    " + std::to_string(info.imageSize) + " bytes\n" +
           "  deep colour   " + (info.deepColour != 0 ? "yes" : "no") + "\n";
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string infoJson(const std::string& path, const FileInfo& info) {
    return "{\"file\":" + jsonString(path) + ",\"formatCode\":" + std::to_string(info.formatCode) +
           ",\"width\":" + std::to_string(info.width) + ",\"height\":" + std::to_string(info.height) +
           ",\"bitsPerPixel\":" + std::to_string(info.bitsPerPixel) +
           ",\"imageSize\":" + std::to_string(info.imageSize) +
           ",\"compression\":" + jsonString(compressionText(info)) +
           ",\"deepColour\":" + (info.deepColour != 0 ? "true" : "false") + "}\n";
}

}  // namespace refhost
