#include "pnm_read.h"

#include <algorithm>
#include <cstring>

#include "checked_size.h"

namespace rasconv {
using namespace rashost;

namespace {

// A read position in memory that the caller owns. at stays at or below size, so size - at is the
// number of bytes left and cannot wrap.
struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t at;
};

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whitespace and comments between header tokens; a comment runs to the end
// of its line.
void skipSpace(Cursor* c) {
    // A comment is left at its line end, which the next turn takes as whitespace, so comment lines
    // may follow one another. Running out of data is no error here; the callers test for it.
    while (c->at < c->size) {
        if (isSpace(c->data[c->at])) {
            ++c->at;
        } else if (c->data[c->at] == '#') {
            while (c->at < c->size && c->data[c->at] != '\n' && c->data[c->at] != '\r') ++c->at;
        } else {
            break;
        }
    }
}

// Leaves the cursor on the byte after the last digit. Without a digit, or with a number over
// limit, it returns false and does not touch value.
bool readNumber(Cursor* c, uint64_t limit, uint64_t* value) {
    skipSpace(c);
    if (c->at >= c->size || c->data[c->at] < '0' || c->data[c->at] > '9') return false;
    uint64_t v = 0;
    while (c->at < c->size && c->data[c->at] >= '0' && c->data[c->at] <= '9') {
        v = v * 10 + (c->data[c->at] - '0');
        // Testing after each digit keeps v from wrapping: under the limit of 0xFFFFFFFF that the
        // callers pass, v * 10 + 9 fits easily in 64 bits.
        if (v > limit) return false;
        ++c->at;
    }
    *value = v;
    return true;
}

// An empty result means the data ended, because skipSpace otherwise stops on a byte that belongs
// to a word.
std::string readWord(Cursor* c) {
    skipSpace(c);
    const size_t start = c->at;
    while (c->at < c->size && !isSpace(c->data[c->at])) ++c->at;
    return std::string(reinterpret_cast<const char*>(c->data + start), c->at - start);
}

struct Header {
    int kind = 0;  // the digit after P
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t depth = 0;  // samples per pixel in the file
    uint64_t maxval = 0;
};

bool fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

// Takes the keywords in any order; a repeated one replaces the earlier value. The have flags tell
// a missing keyword from one given as 0.
bool readPamHeader(Cursor* c, Header* h, std::string* error) {
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
    for (;;) {
        const std::string key = readWord(c);
        if (key.empty()) return fail(error, "file is truncated (PAM header without ENDHDR)");
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            // Its words run to the end of the line; DEPTH says what we need.
            while (c->at < c->size && c->data[c->at] != '\n') ++c->at;
            continue;
        }
        uint64_t value = 0;
        if (!readNumber(c, 0xFFFFFFFF, &value)) return fail(error, "bad PAM header value for " + key);
        if (key == "WIDTH") h->width = value, haveWidth = true;
        else if (key == "HEIGHT") h->height = value, haveHeight = true;
        else if (key == "DEPTH") h->depth = value, haveDepth = true;
        else if (key == "MAXVAL") h->maxval = value, haveMaxval = true;
        else return fail(error, "unknown PAM header line " + key);
    }
    if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval) {
        return fail(error, "PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    }
    // Depth 0 must not get through, since readRawSamples divides by a row size that has depth as a
    // factor. Depths 2 and 4 are accepted, and the last sample of each pixel is then skipped.
    if (h->depth < 1 || h->depth > 4) return fail(error, "unsupported PAM depth " + std::to_string(h->depth));
    // The raster starts after the newline that ends the ENDHDR line.
    if (c->at < c->size && c->data[c->at] == '\r') ++c->at;
    // Skipping whitespace freely would be wrong here: the first raster bytes can have the values
    // of a space or a newline.
    if (c->at >= c->size || c->data[c->at] != '\n') return fail(error, "file is truncated (no pixel data)");
    ++c->at;
    return true;
}

bool readTokens(Cursor* c, Header* h, std::string* error);

// The header, its comments included, at most kMostPnmHeaderBytes from a file
// as from a pipe (where the samples' size is not known until it ends).
bool readHeader(Cursor* c, Header* h, std::string* error) {
    Cursor capped = *c;
    capped.size = std::min(c->size, kMostPnmHeaderBytes + 1);
    const bool read = readTokens(&capped, h, error);
    c->at = capped.at;
    if (read && c->at <= kMostPnmHeaderBytes) return true;
    if (c->size > kMostPnmHeaderBytes && (read || c->at >= kMostPnmHeaderBytes)) {
        return fail(error, "PNM header longer than " + std::to_string(kMostPnmHeaderBytes >> 20) +
                               " MiB (comments included)");
    }
    return false;
}

bool readTokens(Cursor* c, Header* h, std::string* error) {
    h->kind = c->data[1] - '0';
    c->at = 2;
    if (h->kind == 7) return readPamHeader(c, h, error);
    if (!readNumber(c, 0xFFFFFFFF, &h->width) || !readNumber(c, 0xFFFFFFFF, &h->height)) {
        return fail(error, "bad or missing width and height");
    }
    h->depth = (h->kind == 3 || h->kind == 6) ? 3 : 1;
    if (h->kind == 1 || h->kind == 4) {
        h->maxval = 1;
    } else if (!readNumber(c, 0xFFFFFFFF, &h->maxval)) {
        return fail(error, "bad or missing maxval");
    }
    // Raw rasters start after exactly one whitespace byte.
    if (h->kind >= 4) {
        if (c->at >= c->size || !isSpace(c->data[c->at])) return fail(error, "file is truncated (no pixel data)");
        ++c->at;
    }
    return true;
}

// Sample value to 8 bits, rounding; a value above maxval counts as maxval.
struct Scale {
    uint64_t maxval;
    uint8_t table[256];
};

// maxval must not be 0. Adding half of it before dividing rounds to nearest: with maxval 31,
// sample 16 gives (4080 + 15) / 31 = 132, where plain division would give 131. Entries above
// maxval all become 255.
void makeScale(uint64_t maxval, Scale* s) {
    s->maxval = maxval;
    for (uint32_t v = 0; v < 256; ++v) {
        const uint64_t clamped = v < maxval ? v : maxval;
        s->table[v] = static_cast<uint8_t>((clamped * 255 + maxval / 2) / maxval);
    }
}

// The same formula as the table, worked out per sample for values that may need two bytes.
uint8_t scaleWide(const Scale& s, uint64_t v) {
    if (v > s.maxval) v = s.maxval;
    return static_cast<uint8_t>((v * 255 + s.maxval / 2) / s.maxval);
}

// Takes one character a pixel, so digits may stand together without spaces, as in "0110". A 1 is
// black and becomes 0.
bool readPlainBits(Cursor* c, Image* image, std::string* error) {
    uint8_t* out = image->samples.data();
    const size_t count = image->samples.size();
    for (size_t i = 0; i < count; ++i) {
        skipSpace(c);
        if (c->at >= c->size) return fail(error, "file is truncated");
        const uint8_t digit = c->data[c->at++];
        if (digit != '0' && digit != '1') return fail(error, "bad PBM pixel");
        out[i] = digit == '1' ? 0 : 255;
    }
    return true;
}

// The least and the most alpha sample of a PAM with alpha (depth 2 or 4).
struct AlphaRange {
    uint64_t lowest = UINT64_MAX;
    uint64_t highest = 0;
    void add(uint64_t v) {
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
};

bool readPlainSamples(Cursor* c, const Header& h, Image* image, AlphaRange* alpha, std::string* error) {
    Scale scale;
    makeScale(h.maxval, &scale);
    const size_t keep = static_cast<size_t>(image->channels);
    uint8_t* out = image->samples.data();
    const size_t pixels = image->samples.size() / keep;
    for (size_t p = 0; p < pixels; ++p) {
        for (uint64_t s = 0; s < h.depth; ++s) {
            uint64_t v = 0;
            if (!readNumber(c, 0xFFFFFFFF, &v)) {
                return fail(error, c->at >= c->size ? "file is truncated" : "bad sample value");
            }
            // netpbm refuses these too: the file is not what it says.
            if (v > h.maxval) {
                return fail(error, "sample value " + std::to_string(v) + " is above the maxval " +
                                       std::to_string(h.maxval));
            }
            if (s < keep) *out++ = scaleWide(scale, v);
            else alpha->add(v);
        }
    }
    return true;
}

// Rows start on a byte boundary. A width of 10 makes rowBytes 2 and whole 1: the first byte gives
// eight samples, the second gives two, and its other six bits are padding.
bool readRawBits(Cursor* c, const Header& h, Image* image, std::string* error) {
    const size_t rowBytes = static_cast<size_t>((h.width + 7) / 8);
    if ((c->size - c->at) / rowBytes < h.height) return fail(error, "file is truncated");
    // Each byte of bits becomes eight samples at once: 1 (black) is 0.
    uint8_t spread[256][8];
    for (int byte = 0; byte < 256; ++byte) {
        for (int bit = 0; bit < 8; ++bit) spread[byte][bit] = (byte >> (7 - bit)) & 1 ? 0 : 255;
    }
    const auto width = static_cast<size_t>(h.width);
    const size_t whole = width / 8;
    const uint8_t* in = c->data + c->at;
    uint8_t* out = image->samples.data();
    for (uint64_t y = 0; y < h.height; ++y, in += rowBytes, out += width) {
        for (size_t i = 0; i < whole; ++i) std::memcpy(out + 8 * i, spread[in[i]], 8);
        if (whole < rowBytes) std::memcpy(out + 8 * whole, spread[in[whole]], width - 8 * whole);
    }
    return true;
}

bool readRawSamples(Cursor* c, const Header& h, Image* image, AlphaRange* alpha, std::string* error) {
    const uint64_t bytesPerSample = h.maxval > 255 ? 2 : 1;
    const uint64_t rowBytes = h.width * h.depth * bytesPerSample;
    if ((c->size - c->at) / rowBytes < h.height) return fail(error, "file is truncated");
    const uint8_t* in = c->data + c->at;
    uint8_t* out = image->samples.data();
    const auto keep = static_cast<uint64_t>(image->channels);
    const uint64_t pixels = h.width * h.height;
    if (bytesPerSample == 1 && h.maxval == 255 && keep == h.depth) {
        std::memcpy(out, in, pixels * keep);
        return true;
    }
    Scale scale;
    makeScale(h.maxval, &scale);
    const bool alphaKept = h.depth > keep;
    if (bytesPerSample == 1) {
        for (uint64_t p = 0; p < pixels; ++p, in += h.depth) {
            for (uint64_t s = 0; s < keep; ++s) *out++ = scale.table[in[s]];
            if (alphaKept) alpha->add(in[keep]);
        }
    } else {
        for (uint64_t p = 0; p < pixels; ++p, in += 2 * h.depth) {
            for (uint64_t s = 0; s < keep; ++s) {
                *out++ = scaleWide(scale, (uint64_t{in[2 * s]} << 8) | in[2 * s + 1]);
            }
            if (alphaKept) alpha->add((uint64_t{in[2 * keep]} << 8) | in[2 * keep + 1]);
        }
    }
    return true;
}

}  // namespace

bool looksLikePnm(const uint8_t* data, size_t size) {
    return size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7';
}

namespace {

bool checkHeader(const Header& h, const ImageLimits& limits, std::string* error) {
    if (h.width == 0 || h.height == 0) return fail(error, "image has no pixels");
    if (h.maxval < 1 || h.maxval > 65535) return fail(error, "bad maxval " + std::to_string(h.maxval));
    const uint64_t pixels = saturatingMultiply(h.width, h.height);
    const uint64_t channels = h.depth >= 3 ? 3 : 1;
    // An image whose raw samples would not fit 64 bits is over any limit,
    // which keeps every product made from it below from wrapping.
    const bool representable = saturatingMultiply(pixels, h.depth * 2) != UINT64_MAX;
    if (!representable || !admits(limits, h.width, h.height, channels) ||
        h.width > INT32_MAX ||
        h.height > INT32_MAX) {
        return fail(error, "image of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                               " pixels is over the size limit (see --max-pixels, --max-bytes)");
    }
    return true;
}

}  // namespace

bool parsePnm(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image, std::string* error,
              std::vector<std::string>* warnings) {
    if (!looksLikePnm(data, size)) return fail(error, "not a PNM or PAM file");
    Cursor c{data, size, 0};
    Header h;
    if (!readHeader(&c, &h, error) || !checkHeader(h, limits, error)) return false;
    const uint64_t pixels = h.width * h.height;
    const uint64_t channels = h.depth >= 3 ? 3 : 1;
    // A short file is refused before its image is allocated: raw rows have a
    // known size, and plain samples take at least a byte each.
    const uint64_t remaining = size - c.at;
    // Saturating: with the limits raised to their maximum, pixels x depth x 2
    // need not fit 64 bits.
    const uint64_t leastBytes =
        h.kind == 4   ? saturatingMultiply((h.width + 7) / 8, h.height)
        : h.kind >= 5 ? saturatingMultiply(saturatingMultiply(pixels, h.depth), h.maxval > 255 ? 2 : 1)
                      : saturatingMultiply(pixels, h.depth);
    if (remaining < leastBytes) return fail(error, "file is truncated");
    image->width = static_cast<int32_t>(h.width);
    image->height = static_cast<int32_t>(h.height);
    // Alpha asked for is read with the other samples; grey with alpha is
    // then made red, green, blue and alpha.
    const bool keepAlpha = image->keepAlpha && (h.depth == 2 || h.depth == 4);
    const uint64_t kept = keepAlpha ? h.depth : channels;
    image->channels = static_cast<int32_t>(kept);
    image->samples.assign(pixels * kept, 0);
    AlphaRange alpha;
    const bool read = h.kind == 1   ? readPlainBits(&c, image, error)
                      : h.kind <= 3 ? readPlainSamples(&c, h, image, &alpha, error)
                      : h.kind == 4 ? readRawBits(&c, h, image, error)
                                    : readRawSamples(&c, h, image, &alpha, error);
    if (read && keepAlpha && h.depth == 2) {
        std::vector<uint8_t> rgba(pixels * 4);
        for (uint64_t p = 0; p < pixels; ++p) {
            std::memset(rgba.data() + 4 * p, image->samples[2 * p], 3);
            rgba[4 * p + 3] = image->samples[2 * p + 1];
        }
        image->samples = std::move(rgba);
        image->channels = 4;
    }
    // An alpha channel that is opaque everywhere is no loss.
    if (read && warnings != nullptr && alpha.lowest < h.maxval) {
        warnings->push_back(alpha.highest == 0 ? "every pixel is fully transparent: the alpha channel was dropped "
                                                 "and the colours stored under it kept, not composited"
                                               : "its alpha channel was dropped: the colours are kept as stored, "
                                                 "not composited");
    }
    return read;
}

// Applies no limits, so the size can be 0 or very large. channels is the count parsePnm would
// keep: 3 for a PAM of depth 4. On failure the outputs are not written.
bool pnmImageSize(const uint8_t* data, size_t size, uint64_t* width, uint64_t* height, uint64_t* channels) {
    if (!looksLikePnm(data, size)) return false;
    Cursor c{data, size, 0};
    Header h;
    std::string ignored;
    if (!readHeader(&c, &h, &ignored)) return false;
    *width = h.width;
    *height = h.height;
    *channels = h.depth >= 3 ? 3 : 1;
    return true;
}

// Tells how many bytes from the start of the data are worth having. For "P6 4 2 255" and a
// newline, the header takes 11 bytes and the raster 24, so bound is 35. False means that the
// header is bad or not complete in data.
bool pnmInputBound(const uint8_t* data, size_t size, const ImageLimits& limits, uint64_t* bound) {
    if (!looksLikePnm(data, size)) return false;
    Cursor c{data, size, 0};
    Header h;
    std::string ignored;
    if (!readHeader(&c, &h, &ignored)) return false;
    // Over the limits: the header is all the parser needs to say so.
    if (!checkHeader(h, limits, &ignored)) {
        *bound = c.at;
        return true;
    }
    const uint64_t samples = saturatingMultiply(saturatingMultiply(h.width, h.height), h.depth);
    // Raw rows have a known size; plain samples are text, a few digits and a
    // space each: eight bytes a sample is more than any writer puts there.
    const uint64_t raster = h.kind == 4   ? saturatingMultiply((h.width + 7) / 8, h.height)
                            : h.kind >= 5 ? saturatingMultiply(samples, h.maxval > 255 ? 2 : 1)
                            : h.kind == 1 ? saturatingMultiply(samples, 2)
                                          : saturatingMultiply(samples, 8);
    *bound = saturatingAdd(c.at, raster);
    return true;
}

bool parsePnmShared(const uint8_t* data, size_t size, std::shared_ptr<const void> owner, const ImageLimits& limits,
                    Image* image, std::string* error, std::vector<std::string>* warnings) {
    if (!looksLikePnm(data, size)) return fail(error, "not a PNM or PAM file");
    Cursor c{data, size, 0};
    Header h;
    if (!readHeader(&c, &h, error) || !checkHeader(h, limits, error)) return false;
    const bool samplesAsStored = h.kind >= 5 && h.maxval == 255 && (h.depth == 1 || h.depth == 3);
    if (!samplesAsStored && h.kind != 4) return parsePnm(data, size, limits, image, error, warnings);
    const uint64_t count = h.kind == 4 ? (h.width + 7) / 8 * h.height : h.width * h.height * h.depth;
    if (size - c.at < count) return fail(error, "file is truncated");
    image->width = static_cast<int32_t>(h.width);
    image->height = static_cast<int32_t>(h.height);
    image->channels = static_cast<int32_t>(h.depth);
    image->packedBits = h.kind == 4;
    image->samples.clear();
    image->borrowed = data + c.at;
    image->owner = std::move(owner);
    return true;
}

}  // namespace rasconv
