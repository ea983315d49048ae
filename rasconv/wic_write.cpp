#include "wic_write.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <oleauto.h>
#include <wincodec.h>

#include "temporary_files.h"
#include "wic_com.h"

namespace rasconv {
using namespace rashost;

struct WicWriter {
    ComThread com;
    std::string name;
    OutputFile* out = nullptr;
    // The encoders seek back (TIFF's header points at its directory):
    // OUT's own file is written in place; standard output and devices get
    // a temporary file, copied to them at the end.
    TemporaryFile spool;
    std::FILE* file = nullptr;
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    PixelKind kind = PixelKind::Rgb;
    // Rows of palette indices of this many bits, as WIC packs them; written
    // as they are, or as the colours of colours when that is given.
    uint32_t indexBits = 0;
    std::vector<PaletteEntry> colours;
    bool rgba = false;  // red, green, blue and unassociated alpha rows
    uint32_t bitsPerPixel = 24;
    uint32_t width = 0;
    size_t stride = 0;
    uint32_t bandRows = 1;
    uint32_t rowsInBand = 0;
    std::vector<uint8_t> band;

    ~WicWriter() {
        // The COM objects go before COM does.
        frame.Reset();
        encoder.Reset();
        stream.Reset();
        if (spool.file != nullptr) removeTemporaryFile(&spool);
    }
};

namespace {

bool failed(HRESULT result, const std::string& what, std::string* error) {
    if (SUCCEEDED(result)) return false;
    *error = what + " (" + wicWords(result) + ")";
    return true;
}

// The encoder's options: JPEG quality, TIFF compression.
HRESULT setOptions(IPropertyBag2* options, const WicWriteSettings& settings) {
    PROPBAG2 option{};
    VARIANT value;
    VariantInit(&value);
    if (settings.quality > 0) {
        option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
        value.vt = VT_R4;
        value.fltVal = static_cast<float>(settings.quality) / 100.0f;
        return options->Write(1, &option, &value);
    }
    if (settings.deflate) {
        option.pstrName = const_cast<LPOLESTR>(L"TiffCompressionMethod");
        value.vt = VT_UI1;
        value.bVal = WICTiffCompressionZIP;
        return options->Write(1, &option, &value);
    }
    return S_OK;
}

bool flushBand(WicWriter* w, std::string* error) {
    if (w->rowsInBand == 0) return true;
    const HRESULT result = w->frame->WritePixels(w->rowsInBand, static_cast<UINT>(w->stride),
                                                 static_cast<UINT>(w->stride * w->rowsInBand), w->band.data());
    w->rowsInBand = 0;
    return !failed(result, "write failed", error);
}

}  // namespace

namespace {

// The encoder and its frame on out, taking rows of format (a palette first
// for indexed rows); refused when the encoder would take other rows.
WicWriter* startFrame(const WicWriteSettings& settings, OutputFile* out, int32_t width, int32_t height,
                      const GUID& wanted, const std::string& rowsName, const PaletteEntry* map, int32_t count,
                      std::unique_ptr<WicWriter> w, std::string* error) {
    w->name = settings.name;
    w->out = out;
    w->width = static_cast<uint32_t>(width);
    if (out->standardOutput || out->target.kind == OutputKind::Stream) {
        std::string why;
        if (!createTemporaryFile(systemTemporaryFolder(), "rasconv", &w->spool, &why)) {
            *error = "cannot make a temporary file: " + why;
            return nullptr;
        }
        w->file = w->spool.file;
    } else {
        w->file = out->file;
    }
    const ComPtr<IWICImagingFactory> factory = imagingFactory(error);
    if (!factory) return nullptr;
    w->stream = fileStream(w->file);
    ComPtr<IPropertyBag2> options;
    if (failed(factory->CreateEncoder(settings.container, nullptr, &w->encoder),
               "no " + w->name + " encoder in the Windows Imaging Component", error) ||
        failed(w->encoder->Initialize(w->stream.Get(), WICBitmapEncoderNoCache), "write failed", error) ||
        failed(w->encoder->CreateNewFrame(&w->frame, &options), "write failed", error) ||
        failed(setOptions(options.Get(), settings), "the " + w->name + " encoder refused its options", error) ||
        failed(w->frame->Initialize(options.Get()), "write failed", error) ||
        failed(w->frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)), "write failed", error)) {
        return nullptr;
    }
    GUID format = wanted;
    if (failed(w->frame->SetPixelFormat(&format), "write failed", error)) return nullptr;
    if (!IsEqualGUID(format, wanted)) {
        // The encoder would take other rows than ours: refused rather than
        // written with the wrong pixels.
        *error = "the " + w->name + " encoder of the Windows Imaging Component does not take " + rowsName + " rows";
        return nullptr;
    }
    if (map != nullptr) {
        std::vector<WICColor> colours;
        for (int32_t i = 0; i < count; ++i) {
            colours.push_back(0xFF000000u | uint32_t{map[i].red} << 16 | uint32_t{map[i].green} << 8 | map[i].blue);
        }
        ComPtr<IWICPalette> palette;
        if (failed(factory->CreatePalette(&palette), "out of memory", error) ||
            failed(palette->InitializeCustom(colours.data(), static_cast<UINT>(count)), "the palette was refused", error) ||
            failed(w->frame->SetPalette(palette.Get()), "the " + w->name + " encoder refused the palette", error)) {
            return nullptr;
        }
    }
    w->stride = (size_t{w->width} * w->bitsPerPixel + 7) / 8;
    // Bands of about a megabyte: few calls into the encoder, little memory.
    w->bandRows = static_cast<uint32_t>(
        std::clamp<size_t>((size_t{1} << 20) / w->stride, 1, static_cast<size_t>(height)));
    w->band.assign(w->stride * w->bandRows, 0);
    return w.release();
}

}  // namespace

WicWriter* startWic(const WicWriteSettings& settings, OutputFile* out, int32_t width, int32_t height, PixelKind kind,
                    std::string* error) {
    auto w = std::make_unique<WicWriter>();
    w->kind = kind;
    w->bitsPerPixel = kind == PixelKind::Bits ? 1 : kind == PixelKind::Grey ? 8 : 24;
    // Black and white says 1 for white; colour goes blue first, the order
    // every WIC encoder takes.
    const GUID wanted = kind == PixelKind::Bits   ? GUID_WICPixelFormatBlackWhite
                        : kind == PixelKind::Grey ? GUID_WICPixelFormat8bppGray
                                                  : GUID_WICPixelFormat24bppBGR;
    const char* rows = kind == PixelKind::Bits ? "black and white" : kind == PixelKind::Grey ? "8-bit grey" : "24-bit colour";
    return startFrame(settings, out, width, height, wanted, rows, nullptr, 0, std::move(w), error);
}

WicWriter* startRgbaWic(const WicWriteSettings& settings, OutputFile* out, int32_t width, int32_t height,
                        std::string* error) {
    auto w = std::make_unique<WicWriter>();
    w->rgba = true;
    w->bitsPerPixel = 32;
    return startFrame(settings, out, width, height, GUID_WICPixelFormat32bppBGRA, "32-bit colour with alpha", nullptr, 0,
                      std::move(w), error);
}

WicWriter* startIndexedWic(const WicWriteSettings& settings, OutputFile* out, int32_t width, int32_t height,
                           int32_t depth, const PaletteEntry* map, int32_t count, std::string* error) {
    const GUID wanted = depth == 1   ? GUID_WICPixelFormat1bppIndexed
                        : depth == 2 ? GUID_WICPixelFormat2bppIndexed
                        : depth == 4 ? GUID_WICPixelFormat4bppIndexed
                                     : GUID_WICPixelFormat8bppIndexed;
    if ((depth != 1 && depth != 2 && depth != 4 && depth != 8) || count < 1 || count > (1 << depth)) {
        *error = "a palette of " + std::to_string(count) + " colours at depth " + std::to_string(depth);
        return nullptr;
    }
    auto w = std::make_unique<WicWriter>();
    w->indexBits = static_cast<uint32_t>(depth);
    if (!settings.palette) {
        // Written as the colours the indices stand for.
        w->colours.assign(map, map + count);
        w->colours.resize(size_t{1} << depth, PaletteEntry{0, 0, 0, 0});
        w->bitsPerPixel = 24;
        return startFrame(settings, out, width, height, GUID_WICPixelFormat24bppBGR, "24-bit colour", nullptr, 0,
                          std::move(w), error);
    }
    w->bitsPerPixel = static_cast<uint32_t>(depth);
    return startFrame(settings, out, width, height, wanted, std::to_string(depth) + "-bit palette", map, count,
                      std::move(w), error);
}

bool writeWicRow(WicWriter* writer, const uint8_t* row, std::string* error) {
    uint8_t* to = writer->band.data() + writer->rowsInBand * writer->stride;
    if (!writer->colours.empty()) {
        const uint32_t bits = writer->indexBits, perByte = 8 / bits, mask = (1u << bits) - 1;
        for (size_t x = 0; x < writer->width; ++x) {
            const uint32_t shift = 8 - bits * (1 + static_cast<uint32_t>(x % perByte));
            const PaletteEntry& c = writer->colours[(row[x / perByte] >> shift) & mask];
            to[3 * x] = c.blue;
            to[3 * x + 1] = c.green;
            to[3 * x + 2] = c.red;
        }
    } else if (writer->indexBits != 0) {
        std::memcpy(to, row, writer->stride);
        // Bits past a row's last pixel are zero, so equal images make equal files.
        const size_t bits = size_t{writer->width} * writer->bitsPerPixel % 8;
        if (bits != 0) to[writer->stride - 1] &= static_cast<uint8_t>(0xFF << (8 - bits));
    } else if (writer->rgba) {
        for (size_t x = 0; x < writer->width; ++x) {
            to[4 * x] = row[4 * x + 2];
            to[4 * x + 1] = row[4 * x + 1];
            to[4 * x + 2] = row[4 * x];
            to[4 * x + 3] = row[4 * x + 3];
        }
    } else if (writer->kind == PixelKind::Rgb) {
        for (size_t x = 0; x < writer->width; ++x) {
            to[3 * x] = row[3 * x + 2];
            to[3 * x + 1] = row[3 * x + 1];
            to[3 * x + 2] = row[3 * x];
        }
    } else if (writer->kind == PixelKind::Bits) {
        for (size_t i = 0; i < writer->stride; ++i) to[i] = static_cast<uint8_t>(~row[i]);
        // Bits past a row's last pixel are zero, so equal images make equal files.
        if (writer->width % 8 != 0) to[writer->stride - 1] &= static_cast<uint8_t>(0xFF << (8 - writer->width % 8));
    } else {
        std::memcpy(to, row, writer->stride);
    }
    if (++writer->rowsInBand < writer->bandRows) return true;
    return flushBand(writer, error);
}

bool finishWic(WicWriter* writer, std::string* error) {
    if (!flushBand(writer, error)) return false;
    if (failed(writer->frame->Commit(), "write failed", error) ||
        failed(writer->encoder->Commit(), "write failed", error)) {
        return false;
    }
    if (std::fflush(writer->file) != 0 || std::ferror(writer->file) != 0) {
        *error = "write failed: " + std::string(std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    if (writer->spool.file != nullptr && !writeOutputFrom(writer->out, writer->file)) {
        *error = "write failed";
        return false;
    }
    return true;
}

void destroyWic(WicWriter* writer) { delete writer; }

}  // namespace rasconv
