// What a probed file is, in words and as JSON: what `rasconv info` prints and
// the C API hands out.
#ifndef REFHOST_INFO_H
#define REFHOST_INFO_H

#include <string>

#include "ras_host.h"

namespace refhost {

// The compression name of the record as UTF-8.
std::string compressionText(const FileInfo& info);

// A few aligned lines per file, headed by its name.
std::string infoText(const std::string& path, const FileInfo& info);

// One JSON object on one line: file, formatCode, width, height, bitsPerPixel,
// imageSize, compression, deepColour.
std::string infoJson(const std::string& path, const FileInfo& info);

// A JSON string literal of UTF-8 text.
std::string jsonString(const std::string& text);

}  // namespace refhost

#endif  // REFHOST_INFO_H
