/* The host headers as a C11 host sees them: every record, callback type and
 * entry point used from C, linked against the filter and the core library.
 * The program fails (non-zero exit) when a call through the C declarations
 * does not give what the contract says. */
#include <stdio.h>
#include <string.h>

#include "core_diagnostics.h"
#include "orlancore.h"
#include "ras_contract.h"

/* Four callback stubs are plugged into zeroed request records, and main passes these to the
   filter's three entry points, partly through function pointers and partly by direct call. The
   core library's open, allocate, copy, palette, fill and free routines follow. Results go through
   expect, which reports a mismatch and carries on, so one run can show several; the count it keeps
   decides the exit code. The order in the block part matters: live blocks are counted between
   allocation and release, and the palette is read only after its source has been wiped and freed. */
static int32_t sinkRow(FileInfo* info, BitmapDesc* bitmap, uint8_t* row, int32_t flags,
                       int32_t rowIndex, int32_t rowCount, int64_t userValue) {
    (void)info;
    (void)bitmap;
    (void)row;
    (void)flags;
    (void)rowIndex;
    (void)rowCount;
    (void)userValue;
    return RESULT_OK;
}

/* Sets none of its output pointers, so a save that went on past this callback would get no
   prepared bitmap, row buffer or palette from it. */
static int32_t prepareBitmap(BitmapDesc* source, BitmapDesc** prepared, int32_t bitsPerPixel,
                             uint32_t* flags, uint8_t** rowBuffer, int32_t one, int64_t userValue1,
                             int64_t userValue2, PaletteBlock** palette) {
    (void)source;
    (void)prepared;
    (void)bitsPerPixel;
    (void)flags;
    (void)rowBuffer;
    (void)one;
    (void)userValue1;
    (void)userValue2;
    (void)palette;
    return 0;
}

static int32_t fetchRow(BitmapDesc* source, BitmapDesc* prepared, uint8_t* buffer, int32_t rowIndex,
                        int32_t rowCount, uint32_t flags, int64_t userValue1, int64_t userValue2,
                        PaletteBlock* palette) {
    (void)source;
    (void)prepared;
    (void)buffer;
    (void)rowIndex;
    (void)rowCount;
    (void)flags;
    (void)userValue1;
    (void)userValue2;
    (void)palette;
    return RESULT_OK;
}

static int32_t releaseBitmap(BitmapDesc* source, BitmapDesc** prepared, uint32_t* flags,
                             uint8_t** rowBuffer, PaletteBlock** palette) {
    (void)source;
    (void)prepared;
    (void)flags;
    (void)rowBuffer;
    (void)palette;
    return RESULT_OK;
}

static int failures = 0;

/* Returns after a failure instead of exiting, so the code after a failed check still runs; that is
   why main tests block for NULL again before using it. */
static void expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "contract_c: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* Spelled out item by item, with its own closing 0, because a string literal would tie the
       array to one character type. */
    static const HostChar name[] = {'n', 'o', 'n', 'e', 0};
    static const char16_t source[] = u"tests\\contract_c";
    FileInfo info;
    BitmapDesc bitmap;
    BitmapDesc prepared;
    PaletteBlock paletteBlock;
    /* Six different colour values tell fields and entries apart. The first value of an entry is
       its blue and the third its red, so the checks below look for 1 in palette[0].blue, 2 in its
       green and 6 in palette[1].red. */
    PaletteEntry entries[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    InfoRequest infoRequest;
    LoadRequest loadRequest;
    SaveRequest saveRequest;
    /* Initialising the typed pointers makes the compiler compare each prototype with its callback
       type. */
    FltInfoFn infoEntry = fltInfo;
    FltLoadFn loadEntry = fltLoad;
    FltSaveFn saveEntry = fltSave;
    void* block;

    memset(&info, 0, sizeof info);
    memset(&bitmap, 0, sizeof bitmap);
    memset(&prepared, 0, sizeof prepared);
    memset(&paletteBlock, 0, sizeof paletteBlock);
    memset(&infoRequest, 0, sizeof infoRequest);
    memset(&loadRequest, 0, sizeof loadRequest);
    memset(&saveRequest, 0, sizeof saveRequest);

    /* The zero left by memset would not do here, since 0 can be a real open handle. */
    infoRequest.fileHandle = -1;
    infoRequest.fileInfo = &info;

    bitmap.bitsPerPixel = 8;
    bitmap.rowOrder = ROWS_TOP_DOWN;
    bitmap.colourOrder = ORDER_BGR;
    loadRequest.fileName = name;
    loadRequest.bitmap = &bitmap;
    loadRequest.rowSink = sinkRow;
    loadRequest.readBufferSize = 4096;
    loadRequest.fileInfo = &info;

    saveRequest.fileName = name;
    saveRequest.sourceBitmap = &bitmap;
    saveRequest.bitsPerPixel = 8;
    saveRequest.formatCode = FORMAT_RAS;
    saveRequest.prepare = prepareBitmap;
    saveRequest.release = releaseBitmap;
    saveRequest.fetch = fetchRow;

    expect(infoEntry(NULL) == ERR_NULL_REQUEST, "fltInfo(NULL) is not ERR_NULL_REQUEST");
    expect(loadEntry(NULL) == ERR_NULL_REQUEST, "fltLoad(NULL) is not ERR_NULL_REQUEST");
    expect(saveEntry(NULL) == ERR_NULL_REQUEST, "fltSave(NULL) is not ERR_NULL_REQUEST");
    /* A handle that is no file cannot give the probe its header bytes. */
    expect(fltInfo(&infoRequest) == ERR_READ, "probing handle -1 is not ERR_READ");
    /* A FileInfo the probe never filled carries no raster format code. */
    expect(fltLoad(&loadRequest) == ERR_FORMAT, "loading with an unfilled FileInfo is not ERR_FORMAT");
    /* PrepareBitmap's 0 ends the save with that value. */
    expect(fltSave(&saveRequest) == 0, "a save whose PrepareBitmap gives 0 does not return 0");
    expect(coreOpen(name, CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE) == -1,
           "opening a missing file for reading is not -1");

    block = coreAlloc(2, sizeof(PaletteEntry), __LINE__, source);
    expect(block != NULL, "coreAlloc refused 8 bytes");
    /* An exact count, so it also fails if an earlier call left a core block live. */
    expect(coreLiveBlockCount() == 1, "one block is not live");
    if (block != NULL) {
        coreCopy(block, entries, sizeof entries);
        coreSetPalette(&prepared, (const PaletteEntry*)block, 2);
        /* Wiped before it is freed: a palette that only pointed at the block would now read as
           zeros and fail the check for red 6 and blue 1. */
        coreFill(block, 0, sizeof entries);
        coreFree(block, __LINE__, source);
    }
    expect(coreLiveBlockCount() == 0, "the block is still live");
    expect(prepared.palette[1].red == 6 && prepared.palette[0].blue == 1,
           "coreSetPalette did not keep its own copy");
    paletteBlock.entries[0] = prepared.palette[0];
    expect(paletteBlock.entries[0].green == 2, "PaletteBlock entries do not hold PaletteEntry items");
    /* The count is reduced to 0 or 1 because an exit status may keep only its low byte, where 256
       failures would look like none. */
    return failures == 0 ? 0 : 1;
}
