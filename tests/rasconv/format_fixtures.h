// PNG and TIFF files built byte by byte, so that the tests can make exactly
// the damage or the layout they are about (a missing end chunk, alpha, extra
// pages, huge claims) without a library of their own.
#ifndef TESTS_RASCONV_FORMAT_FIXTURES_H
#define TESTS_RASCONV_FORMAT_FIXTURES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "raster_file.h"

namespace rasconv_test {

using FixtureBytes = std::vector<uint8_t>;

inline uint32_t crc32Of(const uint8_t* data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void pngChunk(FixtureBytes* out, const char* type, const FixtureBytes& data) {
    rasfixture::appendBigEndian32(*out, static_cast<uint32_t>(data.size()));
    FixtureBytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out->insert(out->end(), typed.begin(), typed.end());
    rasfixture::appendBigEndian32(*out, crc32Of(typed.data(), typed.size()));
}

// A zlib stream of stored (uncompressed) deflate blocks.
inline FixtureBytes zlibStored(const FixtureBytes& raw) {
    FixtureBytes out = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        out.push_back(at + n == raw.size() ? 1 : 0);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (const uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    rasfixture::appendBigEndian32(out, b << 16 | a);
    return out;
}

struct PngLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t colourType = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    FixtureBytes samples;    // 8-bit samples, rows without filter bytes
    FixtureBytes palette;    // PLTE, for colour type 3
    FixtureBytes transparency;  // tRNS, when not empty
    bool end = true;         // the IEND chunk
};

inline FixtureBytes pngFile(const PngLayout& layout) {
    FixtureBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    FixtureBytes header;
    rasfixture::appendBigEndian32(header, layout.width);
    rasfixture::appendBigEndian32(header, layout.height);
    header.insert(header.end(), {8, layout.colourType, 0, 0, 0});
    pngChunk(&out, "IHDR", header);
    if (!layout.palette.empty()) pngChunk(&out, "PLTE", layout.palette);
    if (!layout.transparency.empty()) pngChunk(&out, "tRNS", layout.transparency);
    const size_t rowBytes = layout.samples.size() / layout.height;
    FixtureBytes raw;
    for (uint32_t y = 0; y < layout.height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), layout.samples.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                   layout.samples.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
    }
    pngChunk(&out, "IDAT", zlibStored(raw));
    if (layout.end) pngChunk(&out, "IEND", {});
    return out;
}

struct TiffPage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = 1;     // 0 min-is-white, 1 min-is-black, 2 RGB
    std::vector<uint16_t> extra;  // ExtraSamples: 1 associated alpha, 2 unassociated
    uint16_t orientation = 1;     // 1 top row first, 4 bottom row first
    uint16_t compression = 1;     // 1 none, 8 deflate: what pixels holds
    uint16_t planar = 1;          // 2: samples in planes of their own (pixels is then one plane's strip)
    FixtureBytes pixels;          // one strip
};

// A little-endian TIFF of the pages, each one strip of uncompressed rows.
inline FixtureBytes tiffFile(const std::vector<TiffPage>& pages) {
    FixtureBytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&](uint16_t v) { out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
    auto put32 = [&](uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
    };
    auto set32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) out[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
    };
    size_t link = 4;  // where the offset of the next directory goes
    for (const TiffPage& page : pages) {
        const auto stripAt = static_cast<uint32_t>(out.size());
        out.insert(out.end(), page.pixels.begin(), page.pixels.end());
        if (out.size() % 2 != 0) out.push_back(0);
        // Arrays that do not fit an entry's four bytes.
        const auto bitsAt = static_cast<uint32_t>(out.size());
        for (uint16_t i = 0; i < page.samples; ++i) put16(page.bits);
        const auto extraAt = static_cast<uint32_t>(out.size());
        for (const uint16_t e : page.extra) put16(e);
        struct Entry {
            uint16_t tag, type;
            uint32_t count, value;
        };
        std::vector<Entry> entries = {
            {256, 4, 1, page.width},
            {257, 4, 1, page.height},
            {258, 3, page.samples, page.samples <= 2 ? uint32_t{page.bits} | (page.samples == 2 ? uint32_t{page.bits} << 16 : 0) : bitsAt},
            {259, 3, 1, page.compression},
            {262, 3, 1, page.photometric},
            {273, 4, 1, stripAt},
        };
        if (page.orientation != 1) entries.push_back({274, 3, 1, page.orientation});
        entries.insert(entries.end(), {
            {277, 3, 1, page.samples},
            {278, 4, 1, page.height},
            {279, 4, 1, static_cast<uint32_t>(page.pixels.size())},
        });
        if (page.planar != 1) entries.push_back({284, 3, 1, page.planar});
        if (!page.extra.empty()) {
            const uint32_t inline16 = page.extra.size() == 1 ? page.extra[0] : uint32_t{page.extra[0]} | uint32_t{page.extra[1]} << 16;
            entries.push_back({338, 3, static_cast<uint32_t>(page.extra.size()), page.extra.size() <= 2 ? inline16 : extraAt});
        }
        const auto directoryAt = static_cast<uint32_t>(out.size());
        set32(link, directoryAt);
        put16(static_cast<uint16_t>(entries.size()));
        for (const Entry& e : entries) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            put32(e.value);
        }
        link = out.size();
        put32(0);
    }
    return out;
}

inline void appendSegment(FixtureBytes* out, uint8_t marker, const FixtureBytes& body) {
    out->insert(out->end(), {0xFF, marker, static_cast<uint8_t>((body.size() + 2) >> 8),
                             static_cast<uint8_t>(body.size() + 2)});
    out->insert(out->end(), body.begin(), body.end());
}

// An arithmetic-coded JPEG (frame marker sof: 0xC9 sequential, 0xCA
// progressive) of one component per sampling factor, with one table of
// ones; each scan (first and last coefficient) covers every component and
// is followed by data.  Arithmetic coding needs no tables of its own.
inline FixtureBytes arithmeticJpeg(uint16_t width, uint16_t height, uint8_t sof, const std::vector<uint8_t>& sampling,
                     const std::vector<std::pair<uint8_t, uint8_t>>& scans, const FixtureBytes& data, bool end) {
    FixtureBytes out = {0xFF, 0xD8};
    FixtureBytes table(65, 1);
    table[0] = 0;
    appendSegment(&out, 0xDB, table);
    FixtureBytes frame = {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                   static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                   static_cast<uint8_t>(sampling.size())};
    for (size_t c = 0; c < sampling.size(); ++c) frame.insert(frame.end(), {static_cast<uint8_t>(c + 1), sampling[c], 0});
    appendSegment(&out, sof, frame);
    for (const auto& [first, last] : scans) {
        // An AC scan takes one component.
        const size_t components = first == 0 ? sampling.size() : 1;
        FixtureBytes scan = {static_cast<uint8_t>(components)};
        for (size_t c = 0; c < components; ++c) scan.insert(scan.end(), {static_cast<uint8_t>(c + 1), 0});
        scan.insert(scan.end(), {first, last, 0});
        appendSegment(&out, 0xDA, scan);
        out.insert(out.end(), data.begin(), data.end());
    }
    if (end) out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace rasconv_test

#endif  // TESTS_RASCONV_FORMAT_FIXTURES_H
