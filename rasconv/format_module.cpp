// The module's one export: its format functions as a table.
#include "format_table.h"

extern "C" __attribute__((visibility("default"))) const rasconv::FormatTable* rasconvFormatTable() {
    using namespace rasconv;
    static const FormatTable table{
        pngSupported,  looksLikePng, parsePng,      startPng,     writePngRow, finishPng,     destroyPng,
        jpegSupported, parseJpeg,    startJpeg,     writeJpegRow, finishJpeg,  destroyJpeg,   tiffSupported,
        parseTiff,     startTiff,    writeTiffRow,  finishTiff,   destroyTiff,   startIndexedPng,
        startIndexedTiff, startRgbaPng, startRgbaTiff,
    };
    return &table;
}
