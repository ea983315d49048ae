/* The host toolkit's core library as the filter sees it: the ten services it
 * imports at load time.  The filter does no file or memory work of its own. */
#ifndef ORLANCORE_H
#define ORLANCORE_H

#include "ras_contract.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(ORLANCORE_BUILD)
#define CORE_API __declspec(dllexport)
#elif defined(ORLANCORE_BUILD)
#define CORE_API __attribute__((visibility("default")))
#else
#define CORE_API
#endif

/* Opens by name; -1 is "no file".  A handle starts at the beginning of the file,
 * and opening for writing empties an existing file. */
CORE_API int64_t coreOpen(const HostChar* name, int32_t access, int32_t permission);
CORE_API int32_t coreClose(int64_t handle);
CORE_API uint32_t coreRead(int64_t handle, void* buffer, uint32_t count);
CORE_API uint32_t coreWrite(int64_t handle, const void* buffer, uint32_t count);
/* origin: CORE_SEEK_START, CORE_SEEK_CURRENT, CORE_SEEK_END; returns the new
 * position from the start of the file, or -1. */
CORE_API int64_t coreSeek(int64_t handle, int64_t offset, int32_t origin);
/* Null when count x size overflows 64 bits or cannot be had.  line and file
 * name the caller's source position, by which live blocks are tracked. */
CORE_API void* coreAlloc(uint64_t count, uint64_t size, int32_t line, const char16_t* file);
CORE_API void coreFree(void* block, int32_t line, const char16_t* file);
CORE_API void coreCopy(void* destination, const void* source, uint64_t count);
CORE_API void coreFill(void* destination, int32_t value, uint64_t count);
/* Copies at most 256 entries into the bitmap's own palette. */
CORE_API int32_t coreSetPalette(BitmapDesc* bitmap, const PaletteEntry* entries, int32_t count);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORLANCORE_H */
