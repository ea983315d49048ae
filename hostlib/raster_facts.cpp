#include "raster_facts.h"

#include <algorithm>
#include <cstdio>

#include "info.h"
#include "raster_format.h"
#include "result_messages.h"
#include "row_layout.h"

namespace rashost {

// A depth without a layout, or a negative size, returns early with rowBytes, stride and imageBytes
// still 0, so a caller must rule these out before dividing by the stride.
RasterFacts rasterFacts(const RasterProbe& probe) {
    RasterFacts facts;
    const FileInfo& info = probe.info;
    facts.byteRuns = probe.rasterType == 2;
    facts.rgbOrder = probe.rasterType == 3;
    // Only a map of type 1 moves the data: 768 map bytes put it at 32 + 768 = 800. A file that
    // ends sooner gets 0 stored bytes, not a negative count.
    facts.dataStart = 32 + (probe.mapType == 1 ? probe.mapLength : 0);
    facts.storedBytes = probe.fileSize > facts.dataStart ? probe.fileSize - facts.dataStart : 0;
    facts.mapColours = probe.mapType == 1 ? probe.mapLength / 3 : 0;
    facts.hasLayout = hasRowLayout(info.bitsPerPixel);
    if (!facts.hasLayout || info.width < 0 || info.height < 0) return facts;
    facts.rowBytes = unpaddedRowBytes(info.bitsPerPixel, info.width);
    facts.stride = evenRowBytes(info.bitsPerPixel, info.width);
    // Rows of an odd number of bytes are read without their pad byte when
    // the file is exactly that long, as the loader decides.
    if (!facts.byteRuns && facts.stride != facts.rowBytes &&
        probe.fileSize == facts.dataStart + facts.rowBytes * info.height) {
        facts.readUnpadded = true;
        facts.stride = facts.rowBytes;
    }
    // Computed last, from the stride as the test above left it.
    facts.imageBytes = facts.stride * info.height;
    return facts;
}

bool headerFromBytes(const uint8_t* data, size_t available, int64_t fileSize, RasterProbe* probe, Failure* failure) {
    const size_t magic = std::min<size_t>(available, sizeof rasformat::kMagic);
    if (magic == 0 || !std::equal(data, data + magic, rasformat::kMagic)) {
        return fail(failure, available == 0 ? FailureCode::TruncatedHeader : FailureCode::NotRaster,
                    describeResult(HostStep::Probe, available == 0 ? ERR_READ : ERR_FORMAT));
    }
    if (available < static_cast<size_t>(rasformat::kHeaderSize)) {
        return fail(failure, FailureCode::TruncatedHeader, describeResult(HostStep::Probe, ERR_READ));
    }
    *probe = RasterProbe{};
    const rasformat::HeaderFields fields = rasformat::readHeaderFields(data);
    probe->info.structSize = sizeof(FileInfo);
    probe->info.width = fields.width;
    probe->info.height = fields.height;
    probe->info.bitsPerPixel = fields.depth;
    probe->info.formatCode = fields.rasterType == rasformat::kRasterByteRun ? FORMAT_RAS_RLE : FORMAT_RAS;
    probe->info.deepColour = fields.depth > 8 ? 1 : 0;
    probe->rasterType = fields.rasterType;
    probe->mapType = fields.mapType;
    probe->mapLength = fields.mapLength;
    probe->lengthField = rasformat::lengthField(data);
    probe->fileSize = fileSize;
    return true;
}

std::string rasterTypeName(int32_t type) {
    switch (type) {
    case 0: return "old";
    case 1: return "standard";
    case 2: return "byte-run encoded";
    case 3: return "RGB order";
    case 4: return "TIFF";
    case 5: return "IFF";
    case 0xFFFF: return "experimental";
    default: return "unknown";
    }
}

std::string mapTypeName(int32_t type) {
    switch (type) {
    case 0: return "none";
    case 1: return "RGB colour map";
    case 2: return "raw colour map";
    default: return "unknown";
    }
}

std::string depthWords(const RasterProbe& probe, const RasterFacts& facts) {
    const int32_t depth = probe.info.bitsPerPixel;
    const bool mapped = probe.mapType == 1 && facts.mapColours > 0;
    switch (depth) {
    case 1: return mapped ? "1-bit colour map index" : "1-bit black and white";
    case 4: return mapped ? "4-bit colour map index" : "4-bit grey (16 levels)";
    case 8: return mapped ? "8-bit colour map index" : probe.mapType == 2 ? "8-bit, raw map" : "8-bit grey";
    case 24: return "24-bit colour";
    case 32: return "32-bit colour (a pad byte and 24-bit colour)";
    default: return std::to_string(depth) + (depth == 1 ? " bit" : " bits");
    }
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    // Unsigned, since the range tests below would fail for bytes from 0x80 up where char is
    // signed.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a valid UTF-8 sequence starting here, or 0.
        size_t length = 0;
        uint32_t point = 0;
        // C0 and C1 could start only overlong forms, and F5 up only points past U+10FFFF, so they
        // keep length 0, as does a stray continuation byte. For E2 82 AC point goes from 0x02 to
        // 0x82 to 0x20AC.
        if (c >= 0xC2 && c <= 0xDF) length = 2, point = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) length = 3, point = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) length = 4, point = c & 0x07;
        if (length != 0 && i + length <= size) {
            for (size_t k = 1; k < length; ++k) {
                if ((bytes[i + k] & 0xC0) != 0x80) {
                    length = 0;
                    break;
                }
                point = (point << 6) | (bytes[i + k] & 0x3F);
            }
        } else {
            length = 0;
        }
        // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
        if (length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) length = 0;
        if (length == 4 && (point < 0x10000 || point > 0x10FFFF)) length = 0;
        // Just one byte is consumed, so the bytes after it are looked at afresh: when E2 is
        // followed by a quote, the quote is still escaped.
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", c);
            out += escape;
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out + "\"";
}

std::string rasterInfoJson(const std::string& path, const RasterProbe& probe) {
    const FileInfo& info = probe.info;
    const RasterFacts facts = rasterFacts(probe);
    auto number = [](int64_t value) { return std::to_string(value); };
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    std::string json = "{\"file\":" + jsonText(path);
    json += ",\"formatCode\":" + number(info.formatCode);
    json += ",\"width\":" + number(info.width) + ",\"height\":" + number(info.height);
    json += ",\"bitsPerPixel\":" + number(info.bitsPerPixel);
    json += ",\"depth\":" + jsonText(depthWords(probe, facts));
    json += ",\"imageSize\":" + number(info.imageSize);
    json += ",\"compression\":" + jsonText(compressionText(info));
    json += ",\"deepColour\":" + flag(info.deepColour != 0);
    json += ",\"rasterType\":" + number(probe.rasterType);
    json += ",\"rasterTypeName\":" + jsonText(rasterTypeName(probe.rasterType));
    json += ",\"colourOrder\":";
    json += info.bitsPerPixel == 24 || info.bitsPerPixel == 32 ? jsonText(facts.rgbOrder ? "RGB" : "BGR") : std::string("null");
    json += ",\"mapType\":" + number(probe.mapType);
    json += ",\"mapTypeName\":" + jsonText(mapTypeName(probe.mapType));
    json += ",\"mapLength\":" + number(probe.mapLength);
    json += ",\"mapColours\":" + number(facts.mapColours);
    json += ",\"lengthField\":" + number(probe.lengthField);
    json += ",\"dataOffset\":" + number(facts.dataStart);
    json += ",\"dataBytes\":" + number(facts.storedBytes);
    json += ",\"fileSize\":" + number(probe.fileSize);
    if (facts.hasLayout) {
        json += ",\"rowBytes\":" + number(facts.rowBytes) + ",\"stride\":" + number(facts.stride);
        // False also for odd rows read unpadded, whose stride rasterFacts has set to rowBytes.
        json += ",\"rowsPadded\":" + flag(facts.stride != facts.rowBytes);
        json += ",\"imageBytes\":" + number(facts.imageBytes);
    } else {
        // null keeps a layout that does not exist apart from a size of 0.
        json += ",\"rowBytes\":null,\"stride\":null,\"rowsPadded\":null,\"imageBytes\":null";
    }
    return json + "}";
}

// The cause is escaped like the path, as a message may hold quotes or backslashes.
std::string errorJson(const std::string& path, const std::string& error) {
    return "{\"file\":" + jsonText(path) + ",\"error\":" + jsonText(error) + "}";
}

}  // namespace rashost
