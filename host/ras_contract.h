/* The contract between a host imaging toolkit and the raster filter.
 *
 * Every record here is laid out to the byte as hosts already lay it out: packed,
 * native little-endian integers, 8-byte pointers.  The checks at the end of this
 * file keep that true on every toolchain; do not reorder or resize a field.
 * Usable from C (C11) and C++. */
#ifndef RAS_CONTRACT_H
#define RAS_CONTRACT_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "ras_results.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Paths are UTF-16 on Windows and UTF-8 elsewhere; the filter hands them to
 * coreOpen untouched. */
#ifdef _WIN32
typedef wchar_t HostChar;
#else
typedef char HostChar;
#endif

enum {
    FORMAT_RAS = 55,      /* pixel data uncompressed (every raster type but 2) */
    FORMAT_RAS_RLE = 288  /* pixel data byte-run encoded (raster type 2) */
};

enum {
    ROW_FLAGS_BASE = 3,
    ROW_FLAG_FIRST = 4,
    ROW_FLAG_LAST = 8
};

enum { SAVE_FLAG_DEEP = 0x1000 };

enum {
    ROWS_TOP_DOWN = 1,
    ROWS_BOTTOM_UP = 4
};

enum {
    ORDER_RGB = 0,
    ORDER_BGR = 1
};

/* Access and permission codes of coreOpen, in the host's own terms. */
enum {
    CORE_ACCESS_READ_ONLY = 0x0,
    CORE_ACCESS_READ_WRITE = 0x2,
    CORE_ACCESS_CREATE = 0x100,
    CORE_PERMISSION_READABLE = 0x100,
    CORE_PERMISSION_WRITABLE = 0x80
};

enum {
    CORE_SEEK_START = 0,
    CORE_SEEK_CURRENT = 1,
    CORE_SEEK_END = 2
};

#pragma pack(push, 1)

typedef struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
} PaletteEntry;

typedef struct PaletteBlock {
    uint8_t head[8]; /* host */
    PaletteEntry entries[256];
} PaletteBlock;

typedef struct BitmapDesc {
    uint32_t structSize; /* host */
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    int64_t dataSize; /* host */
    int32_t coloursUsed;
    int32_t rowOrder;
    int32_t colourOrder;
    uint8_t* pixels;           /* host */
    PaletteEntry palette[256]; /* host; set only by coreSetPalette */
} BitmapDesc;

typedef struct FileInfo {
    uint32_t structSize; /* host */
    int32_t formatCode;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int64_t imageSize;
    char16_t compressionName[20];
    int32_t deepColour;
    uint8_t hostFields[56]; /* host */
} FileInfo;

typedef int32_t (*RowSink)(FileInfo* info, BitmapDesc* bitmap, uint8_t* row, int32_t flags,
                           int32_t rowIndex, int32_t rowCount, int64_t userValue);
typedef int32_t (*PrepareBitmap)(BitmapDesc* source, BitmapDesc** prepared, int32_t bitsPerPixel,
                                 uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                                 int64_t userValue1, int64_t userValue2, PaletteBlock** palette);
typedef int32_t (*FetchRow)(BitmapDesc* source, BitmapDesc* prepared, uint8_t* buffer,
                            int32_t rowIndex, int32_t rowCount, uint32_t flags,
                            int64_t userValue1, int64_t userValue2, PaletteBlock* palette);
typedef int32_t (*ReleaseBitmap)(BitmapDesc* source, BitmapDesc** prepared, uint32_t* flags,
                                 uint8_t** rowBuffer, PaletteBlock** palette);

typedef struct InfoRequest {
    uint32_t structSize; /* host */
    int64_t fileHandle;
    FileInfo* fileInfo;
    uint32_t hostFlags; /* host */
} InfoRequest;

typedef struct LoadRequest {
    uint32_t structSize; /* host */
    const HostChar* fileName;
    BitmapDesc* bitmap;
    RowSink rowSink;
    int64_t userValue;
    int32_t readBufferSize;
    FileInfo* fileInfo;
    uint32_t hostFlags; /* host */
} LoadRequest;

typedef struct SaveRequest {
    uint32_t structSize; /* host */
    const HostChar* fileName;
    BitmapDesc* sourceBitmap;
    int32_t bitsPerPixel;
    int32_t formatCode;
    uint32_t saveFlags;
    int64_t userValue1;
    int64_t userValue2;
    uint8_t hostFields[64]; /* host */
    PrepareBitmap prepare;
    ReleaseBitmap release;
    FetchRow fetch;
} SaveRequest;

#pragma pack(pop)

/* The filter's exports.  On Windows the .def file names them; elsewhere the
 * library is built with hidden visibility and only these are made visible. */
#if defined(_WIN32)
#define FLT_EXPORT
#elif defined(RASFILTER_BUILD)
#define FLT_EXPORT __attribute__((visibility("default")))
#else
#define FLT_EXPORT
#endif

FLT_EXPORT int32_t fltInfo(InfoRequest* request);
FLT_EXPORT int32_t fltLoad(LoadRequest* request);
FLT_EXPORT int32_t fltSave(SaveRequest* request);

typedef int32_t (*FltInfoFn)(InfoRequest*);
typedef int32_t (*FltLoadFn)(LoadRequest*);
typedef int32_t (*FltSaveFn)(SaveRequest*);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout checks: the contract is fixed to the byte on every toolchain that
 * builds a filter or a host as a library of its own.  A WebAssembly page is
 * the one exception: there the filter and its host are linked into one
 * module, pointers are 4 bytes, and no record crosses a binary boundary. */
#ifndef __wasm32__
#ifdef __cplusplus
#define RAS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define RAS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

RAS_STATIC_ASSERT(sizeof(void*) == 8, "pointers are 8 bytes");
RAS_STATIC_ASSERT(sizeof(char16_t) == 2, "char16_t is UTF-16");

RAS_STATIC_ASSERT(sizeof(PaletteEntry) == 4, "PaletteEntry size");
RAS_STATIC_ASSERT(offsetof(PaletteEntry, blue) == 0, "PaletteEntry.blue");
RAS_STATIC_ASSERT(offsetof(PaletteEntry, green) == 1, "PaletteEntry.green");
RAS_STATIC_ASSERT(offsetof(PaletteEntry, red) == 2, "PaletteEntry.red");
RAS_STATIC_ASSERT(offsetof(PaletteEntry, reserved) == 3, "PaletteEntry.reserved");

RAS_STATIC_ASSERT(sizeof(PaletteBlock) == 1032, "PaletteBlock size");
RAS_STATIC_ASSERT(offsetof(PaletteBlock, head) == 0, "PaletteBlock.head");
RAS_STATIC_ASSERT(offsetof(PaletteBlock, entries) == 8, "PaletteBlock.entries");

RAS_STATIC_ASSERT(sizeof(BitmapDesc) == 1072, "BitmapDesc size");
RAS_STATIC_ASSERT(offsetof(BitmapDesc, structSize) == 0, "BitmapDesc.structSize");
RAS_STATIC_ASSERT(offsetof(BitmapDesc, width) == 4, "BitmapDesc.width");
RAS_STATIC_ASSERT(offsetof(BitmapDesc, height) == 8, "BitmapDesc.height");
RAS_STATIC_ASSERT(offsetof(BitmapDesc, bitsPerPixel) == 12, "BitmapDesc.bitsPerPixel");
RAS_STATIC_ASSERT(offsetof(BitmapDesc, bytesPerLine) == 16, "BitmapDesc.bytesPerLine");
RAS_STATIC_ASSERT(offsetof(BitmapDesc, dataSize) == 20, "BitmapDesc.dataSize");
RAS_STATIC_ASSERT(offsetof(BitmapDesc, coloursUsed) == 28, "BitmapDesc.coloursUsed");
RAS_STATIC_ASSERT(offsetof(BitmapDesc, rowOrder) == 32, "BitmapDesc.rowOrder");
RAS_STATIC_ASSERT(offsetof(BitmapDesc, colourOrder) == 36, "BitmapDesc.colourOrder");
RAS_STATIC_ASSERT(offsetof(BitmapDesc, pixels) == 40, "BitmapDesc.pixels");
RAS_STATIC_ASSERT(offsetof(BitmapDesc, palette) == 48, "BitmapDesc.palette");

RAS_STATIC_ASSERT(sizeof(FileInfo) == 128, "FileInfo size");
RAS_STATIC_ASSERT(offsetof(FileInfo, structSize) == 0, "FileInfo.structSize");
RAS_STATIC_ASSERT(offsetof(FileInfo, formatCode) == 4, "FileInfo.formatCode");
RAS_STATIC_ASSERT(offsetof(FileInfo, width) == 8, "FileInfo.width");
RAS_STATIC_ASSERT(offsetof(FileInfo, height) == 12, "FileInfo.height");
RAS_STATIC_ASSERT(offsetof(FileInfo, bitsPerPixel) == 16, "FileInfo.bitsPerPixel");
RAS_STATIC_ASSERT(offsetof(FileInfo, imageSize) == 20, "FileInfo.imageSize");
RAS_STATIC_ASSERT(offsetof(FileInfo, compressionName) == 28, "FileInfo.compressionName");
RAS_STATIC_ASSERT(offsetof(FileInfo, deepColour) == 68, "FileInfo.deepColour");
RAS_STATIC_ASSERT(offsetof(FileInfo, hostFields) == 72, "FileInfo.hostFields");

RAS_STATIC_ASSERT(sizeof(InfoRequest) == 24, "InfoRequest size");
RAS_STATIC_ASSERT(offsetof(InfoRequest, structSize) == 0, "InfoRequest.structSize");
RAS_STATIC_ASSERT(offsetof(InfoRequest, fileHandle) == 4, "InfoRequest.fileHandle");
RAS_STATIC_ASSERT(offsetof(InfoRequest, fileInfo) == 12, "InfoRequest.fileInfo");
RAS_STATIC_ASSERT(offsetof(InfoRequest, hostFlags) == 20, "InfoRequest.hostFlags");

RAS_STATIC_ASSERT(sizeof(LoadRequest) == 52, "LoadRequest size");
RAS_STATIC_ASSERT(offsetof(LoadRequest, structSize) == 0, "LoadRequest.structSize");
RAS_STATIC_ASSERT(offsetof(LoadRequest, fileName) == 4, "LoadRequest.fileName");
RAS_STATIC_ASSERT(offsetof(LoadRequest, bitmap) == 12, "LoadRequest.bitmap");
RAS_STATIC_ASSERT(offsetof(LoadRequest, rowSink) == 20, "LoadRequest.rowSink");
RAS_STATIC_ASSERT(offsetof(LoadRequest, userValue) == 28, "LoadRequest.userValue");
RAS_STATIC_ASSERT(offsetof(LoadRequest, readBufferSize) == 36, "LoadRequest.readBufferSize");
RAS_STATIC_ASSERT(offsetof(LoadRequest, fileInfo) == 40, "LoadRequest.fileInfo");
RAS_STATIC_ASSERT(offsetof(LoadRequest, hostFlags) == 48, "LoadRequest.hostFlags");

RAS_STATIC_ASSERT(sizeof(SaveRequest) == 136, "SaveRequest size");
RAS_STATIC_ASSERT(offsetof(SaveRequest, structSize) == 0, "SaveRequest.structSize");
RAS_STATIC_ASSERT(offsetof(SaveRequest, fileName) == 4, "SaveRequest.fileName");
RAS_STATIC_ASSERT(offsetof(SaveRequest, sourceBitmap) == 12, "SaveRequest.sourceBitmap");
RAS_STATIC_ASSERT(offsetof(SaveRequest, bitsPerPixel) == 20, "SaveRequest.bitsPerPixel");
RAS_STATIC_ASSERT(offsetof(SaveRequest, formatCode) == 24, "SaveRequest.formatCode");
RAS_STATIC_ASSERT(offsetof(SaveRequest, saveFlags) == 28, "SaveRequest.saveFlags");
RAS_STATIC_ASSERT(offsetof(SaveRequest, userValue1) == 32, "SaveRequest.userValue1");
RAS_STATIC_ASSERT(offsetof(SaveRequest, userValue2) == 40, "SaveRequest.userValue2");
RAS_STATIC_ASSERT(offsetof(SaveRequest, hostFields) == 48, "SaveRequest.hostFields");
RAS_STATIC_ASSERT(offsetof(SaveRequest, prepare) == 112, "SaveRequest.prepare");
RAS_STATIC_ASSERT(offsetof(SaveRequest, release) == 120, "SaveRequest.release");
RAS_STATIC_ASSERT(offsetof(SaveRequest, fetch) == 128, "SaveRequest.fetch");

/* The checks' own macro is no part of the contract: it goes with them. */
#undef RAS_STATIC_ASSERT
#endif /* __wasm32__ */

#endif /* RAS_CONTRACT_H */
