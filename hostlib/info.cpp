#include "info.h"

namespace rashost {

std::string compressionText(const FileInfo& info) {
    if (info.formatCode == FORMAT_RAS_RLE) return "byte-run";
    std::string text;
    for (size_t i = 0; i < sizeof info.compressionName / sizeof info.compressionName[0]; ++i) {
        const char16_t unit = info.compressionName[i];
        if (unit == u'\0') break;
        // The filter's names are ASCII; anything else is shown as '?'.
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return text;
}

}  // namespace rashost
