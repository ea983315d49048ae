#include "wic_read.h"

#include <algorithm>
#include <cstring>

#include <wincodec.h>

#include "wic_com.h"

namespace rasconv {
using namespace rashost;

namespace {

bool oneOf(const GUID& format, std::initializer_list<GUID> formats) {
    return std::any_of(formats.begin(), formats.end(), [&](const GUID& f) { return IsEqualGUID(f, format) != 0; });
}

bool greyFormat(const GUID& f) {
    return oneOf(f, {GUID_WICPixelFormatBlackWhite, GUID_WICPixelFormat2bppGray, GUID_WICPixelFormat4bppGray,
                     GUID_WICPixelFormat8bppGray, GUID_WICPixelFormat16bppGray, GUID_WICPixelFormat16bppGrayFixedPoint,
                     GUID_WICPixelFormat16bppGrayHalf, GUID_WICPixelFormat32bppGrayFloat,
                     GUID_WICPixelFormat32bppGrayFixedPoint});
}

bool premultipliedFormat(const GUID& f) {
    return oneOf(f, {GUID_WICPixelFormat32bppPBGRA, GUID_WICPixelFormat32bppPRGBA, GUID_WICPixelFormat64bppPRGBA,
                     GUID_WICPixelFormat128bppPRGBAFloat});
}

bool alphaFormat(const GUID& f) {
    return premultipliedFormat(f) ||
           oneOf(f, {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppRGBA, GUID_WICPixelFormat64bppRGBA,
                     GUID_WICPixelFormat64bppBGRA, GUID_WICPixelFormat64bppRGBAHalf,
                     GUID_WICPixelFormat128bppRGBAFloat, GUID_WICPixelFormat40bppCMYKAlpha,
                     GUID_WICPixelFormat80bppCMYKAlpha});
}

// How the decoder's rows become ours.
enum class Layout {
    Grey,        // 8-bit grey, as ours
    Rgb,         // 24-bit red-green-blue, as ours
    Bgr,         // 24-bit, blue first: swapped
    Bits,        // 1 bit a pixel, 1 = white: inverted, or made grey
    Indexed,     // palette indices, packed: one a byte
    Converted,   // anything else, through a converter to 32-bit BGRA
};

uint32_t indexBitsOf(const GUID& f) {
    if (IsEqualGUID(f, GUID_WICPixelFormat1bppIndexed)) return 1;
    if (IsEqualGUID(f, GUID_WICPixelFormat2bppIndexed)) return 2;
    if (IsEqualGUID(f, GUID_WICPixelFormat4bppIndexed)) return 4;
    if (IsEqualGUID(f, GUID_WICPixelFormat8bppIndexed)) return 8;
    return 0;
}

bool paletteHasAlpha(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame) {
    ComPtr<IWICPalette> palette;
    BOOL alpha = FALSE;
    return SUCCEEDED(factory->CreatePalette(&palette)) && SUCCEEDED(frame->CopyPalette(palette.Get())) &&
           SUCCEEDED(palette->HasAlpha(&alpha)) && alpha != FALSE;
}

// The frame's palette in its order, when every colour of it is opaque.
bool opaquePalette(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, std::vector<PaletteEntry>* map) {
    ComPtr<IWICPalette> palette;
    UINT count = 0;
    if (FAILED(factory->CreatePalette(&palette)) || FAILED(frame->CopyPalette(palette.Get())) ||
        FAILED(palette->GetColorCount(&count)) || count == 0 || count > 256) {
        return false;
    }
    std::vector<WICColor> colours(count);
    if (FAILED(palette->GetColors(count, colours.data(), &count))) return false;
    map->clear();
    for (UINT i = 0; i < count; ++i) {
        const WICColor c = colours[i];
        if ((c >> 24) != 0xFF) return false;
        map->push_back(PaletteEntry{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16), 0});
    }
    return true;
}

Layout layoutOf(const GUID& f) {
    if (IsEqualGUID(f, GUID_WICPixelFormat8bppGray)) return Layout::Grey;
    if (IsEqualGUID(f, GUID_WICPixelFormat24bppRGB)) return Layout::Rgb;
    if (IsEqualGUID(f, GUID_WICPixelFormat24bppBGR)) return Layout::Bgr;
    if (IsEqualGUID(f, GUID_WICPixelFormatBlackWhite)) return Layout::Bits;
    return Layout::Converted;
}

// A PNG's colour type, from its IHDR chunk: 0 grey, 4 grey with alpha.
bool pngHeaderSaysGrey(const uint8_t* data, size_t size) {
    if (size < 8 + 8 + 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
    return data[25] == 0 || data[25] == 4;
}

struct AlphaSeen {
    uint8_t lowest = 255;
    uint8_t highest = 0;
};

// One band of 32-bit BGRA (or premultiplied) rows to grey or RGB rows,
// mirrored and in reverse order when asked (a file stored other than top
// row first, left to right).
void fromBgra(const uint8_t* band, size_t width, size_t rows, int32_t channels, bool flipRows, bool flipColumns,
              uint8_t* out, AlphaSeen* alpha) {
    const auto samples = static_cast<size_t>(channels);
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* line = band + 4 * width * (flipRows ? rows - 1 - r : r);
        uint8_t* to = out + samples * width * r;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* from = line + 4 * (flipColumns ? width - 1 - x : x);
            alpha->lowest = std::min(alpha->lowest, from[3]);
            alpha->highest = std::max(alpha->highest, from[3]);
            uint8_t* pixel = to + samples * x;
            if (samples == 1) {
                pixel[0] = from[1];
            } else {
                pixel[0] = from[2];
                pixel[1] = from[1];
                pixel[2] = from[0];
                if (samples == 4) pixel[3] = from[3];
            }
        }
    }
}

}  // namespace

bool withinLimits(uint64_t width, uint64_t height, uint64_t channels, uint32_t maxSide, const ImageLimits& limits,
                  std::string* error) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width > maxSide || height > maxSide) {
        *error = "image of " + size + " is too large" +
                 (maxSide == 0xFFFF ? " for a Sun raster file (at most 65535 x 65535)" : "");
        return false;
    }
    if (!admits(limits, width, height, channels)) {
        *error = "image of " + size + " is over the size limit (see --max-pixels, --max-bytes)";
        return false;
    }
    return true;
}

bool readThroughWic(const uint8_t* data, size_t size, const WicReadRules& rules, const ImageLimits& limits,
                    Image* image, std::vector<std::string>* warnings, std::string* error) {
    const std::string name = rules.name;
    if (size > 0xFFFFFFFFu) {
        *error = "file is too large for the Windows Imaging Component (4 GiB at most)";
        return false;
    }
    BeforeDecoding found;
    if (rules.check != nullptr && !rules.check(data, size, limits, &found, error)) return false;
    if (!found.patched.empty()) {
        data = found.patched.data();
        size = found.patched.size();
    }
    ComThread com;
    const ComPtr<IWICImagingFactory> factory = imagingFactory(error);
    if (!factory) return false;
    ComPtr<IWICStream> stream;
    HRESULT result = factory->CreateStream(&stream);
    // Read only: the stream never writes to the bytes it is given.
    if (SUCCEEDED(result)) result = stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
    ComPtr<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(result)) result = factory->CreateDecoder(rules.container, nullptr, &decoder);
    if (FAILED(result)) {
        *error = "no " + name + " decoder in the Windows Imaging Component (" + wicWords(result) + ")";
        return false;
    }
    // Wine's PNG and JPEG decoders decode the whole image here, so data
    // that ends early is found here too.
    result = decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand);
    ComPtr<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
    UINT width = 0, height = 0;
    if (SUCCEEDED(result)) result = frame->GetSize(&width, &height);
    GUID format{};
    if (SUCCEEDED(result)) result = frame->GetPixelFormat(&format);
    if (FAILED(result)) {
        *error = "damaged " + name + " data, or the file is truncated (" + wicWords(result) + ")";
        return false;
    }
    if (width == 0 || height == 0) {
        *error = "image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    // The decoders give rows as stored: a file stored other than top row
    // first is turned upright here, in colour, as libtiff's reader does.
    const int orientation = found.orientation;
    const bool flipRows = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
    const bool flipColumns = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const bool upright = orientation <= 1 || orientation > 8;
    // A palette image its reader asked to keep stays indices and the file's
    // map, unless a colour of it is not opaque (then its alpha is dropped
    // from the colours, and said to be, as ever).
    std::vector<PaletteEntry> map;
    const uint32_t indexBits = upright && image->keepMap ? indexBitsOf(format) : 0;
    const bool indexed = indexBits != 0 && opaquePalette(factory.Get(), frame.Get(), &map);
    // Alpha its reader asked to keep stays, as a fourth sample after red,
    // green and blue.
    using KeptAlpha = WicReadRules::KeptAlpha;
    const bool storedAlpha8 = upright && oneOf(format, {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppRGBA});
    const bool keepAlpha =
        image->keepAlpha && !indexed &&
        (rules.keepsAlpha == KeptAlpha::Stored8Bit
             ? storedAlpha8
             : rules.keepsAlpha == KeptAlpha::Any &&
                   (alphaFormat(format) || (indexBitsOf(format) != 0 && paletteHasAlpha(factory.Get(), frame.Get()))));
    const Layout layout = indexed ? Layout::Indexed : upright && !keepAlpha ? layoutOf(format) : Layout::Converted;
    const bool bits = layout == Layout::Bits;
    const bool grey = !keepAlpha && (layout == Layout::Grey || bits || indexed ||
                                     (upright && (greyFormat(format) ||
                                                  (rules.greyByPngHeader && pngHeaderSaysGrey(data, size)))));
    const int32_t channels = keepAlpha ? 4 : grey ? 1 : 3;
    if (!withinLimits(width, height, static_cast<uint64_t>(channels), rules.maxSide, limits, error)) return false;

    ComPtr<IWICBitmapSource> source = frame;
    if (layout == Layout::Converted) {
        ComPtr<IWICFormatConverter> converter;
        result = factory->CreateFormatConverter(&converter);
        // Premultiplied colours stay premultiplied, as stored.
        const GUID target = premultipliedFormat(format) ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA;
        if (SUCCEEDED(result)) {
            result = converter->Initialize(frame.Get(), target, WICBitmapDitherTypeNone, nullptr, 0.0,
                                           WICBitmapPaletteTypeCustom);
        }
        if (FAILED(result)) {
            *error = "unsupported " + name + " layout (" + wicWords(result) + ")";
            return false;
        }
        source = converter;
    }

    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->channels = channels;
    image->packedBits = bits && rules.bitsPacked;
    image->reserveRows();
    const size_t rowBytes = image->rowBytes();
    // Rows the decoder gives that are not ours to keep as they are.
    const size_t bandRowBytes = layout == Layout::Converted    ? 4 * size_t{width}
                                : layout == Layout::Indexed    ? (size_t{width} * indexBits + 7) / 8
                                : bits && !image->packedBits ? (size_t{width} + 7) / 8
                                                             : 0;
    const size_t widest = std::max(bandRowBytes, rowBytes);
    const UINT bandRows = static_cast<UINT>(std::clamp<size_t>((size_t{1} << 20) / widest, 1, height));
    std::vector<uint8_t> band(bandRowBytes * bandRows);
    AlphaSeen alpha;
    for (UINT y = 0; y < height; y += bandRows) {
        const UINT rows = std::min(bandRows, height - y);
        image->rowToFill(static_cast<int32_t>(y + rows - 1));
        uint8_t* out = image->samples.data() + size_t{y} * rowBytes;
        const UINT first = flipRows ? height - y - rows : y;
        const WICRect rect{0, static_cast<INT>(first), static_cast<INT>(width), static_cast<INT>(rows)};
        const bool direct = bandRowBytes == 0;
        const size_t stride = direct ? rowBytes : bandRowBytes;
        result = source->CopyPixels(&rect, static_cast<UINT>(stride), static_cast<UINT>(stride * rows),
                                    direct ? out : band.data());
        if (FAILED(result)) {
            *error = "file is truncated or damaged at row " + std::to_string(y) + " of " + std::to_string(height) +
                     " (" + wicWords(result) + ")";
            image->dropRows();
            return false;
        }
        const size_t count = size_t{width} * rows;
        if (layout == Layout::Bgr) {
            for (size_t p = 0; p < count; ++p) std::swap(out[3 * p], out[3 * p + 2]);
        } else if (bits && image->packedBits) {
            // Our bits say 1 for black.
            for (size_t i = 0; i < rowBytes * rows; ++i) out[i] = static_cast<uint8_t>(~out[i]);
        } else if (bits) {
            for (UINT r = 0; r < rows; ++r) {
                const uint8_t* from = band.data() + r * bandRowBytes;
                for (size_t x = 0; x < width; ++x) {
                    out[r * rowBytes + x] = ((from[x >> 3] >> (7 - (x & 7))) & 1) != 0 ? 255 : 0;
                }
            }
        } else if (indexed) {
            const uint32_t perByte = 8 / indexBits, mask = (1u << indexBits) - 1;
            for (UINT r = 0; r < rows; ++r) {
                const uint8_t* from = band.data() + r * bandRowBytes;
                for (size_t x = 0; x < width; ++x) {
                    const uint32_t shift = 8 - indexBits * (1 + static_cast<uint32_t>(x % perByte));
                    out[r * rowBytes + x] = static_cast<uint8_t>((from[x / perByte] >> shift) & mask);
                }
            }
        } else if (layout == Layout::Converted) {
            fromBgra(band.data(), width, rows, channels, flipRows, flipColumns, out, &alpha);
        }
    }
    std::vector<std::string> said;
    if (indexed) {
        // Only as many entries as the indices reach are kept.
        const size_t reach = size_t{1} << indexBits;
        if (map.size() > reach) map.resize(reach);
        if (found.paletteEntries > map.size()) {
            said.push_back("its palette has " + std::to_string(found.paletteEntries) + " entries, more than its " +
                           std::to_string(indexBits) + "-bit indices reach: the first " + std::to_string(map.size()) +
                           " were kept");
        }
        image->indexDepth = static_cast<int32_t>(indexBits);
        image->map = std::move(map);
    }
    if (warnings == nullptr) return true;
    warnings->insert(warnings->end(), said.begin(), said.end());
    warnings->insert(warnings->end(), found.warnings.begin(), found.warnings.end());
    if (!keepAlpha && ((rules.warnOnAnyAlpha && alphaFormat(format)) || alpha.lowest < 255)) {
        warnings->push_back(alpha.highest == 0 ? "every pixel is fully transparent: the alpha channel was dropped "
                                                 "and the colours stored under it kept, not composited"
                            : premultipliedFormat(format)
                                ? "its alpha channel was dropped: the colours are as if composited over black"
                                : "its alpha channel was dropped: the colours are kept as stored, not composited");
    }
    UINT frames = 1;
    if (SUCCEEDED(decoder->GetFrameCount(&frames)) && frames > 1) {
        warnings->push_back("it holds " + std::to_string(frames) + " images; only the first was converted");
    }
    return true;
}

}  // namespace rasconv
