#include "pad_alpha.h"

#include <algorithm>

namespace rashost {

void notePadBytes(const uint8_t* row, size_t pixels, PadBytes* pad) {
    uint8_t lowest = pad->lowest;
    uint8_t highest = pad->highest;
    for (size_t x = 0; x < pixels; ++x) {
        lowest = std::min(lowest, row[4 * x]);
        highest = std::max(highest, row[4 * x]);
    }
    pad->lowest = lowest;
    pad->highest = highest;
    pad->seen = pad->seen || pixels > 0;
}

void padToRgba(const uint8_t* in, uint8_t* out, size_t pixels, bool bgr) {
    const size_t red = bgr ? 3 : 1;
    const size_t blue = bgr ? 1 : 3;
    for (size_t x = 0; x < pixels; ++x) {
        const uint8_t* p = in + 4 * x;
        uint8_t* q = out + 4 * x;
        q[0] = p[red];
        q[1] = p[2];
        q[2] = p[blue];
        q[3] = p[0];
    }
}

void rgbaToPaddedBgr(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        const uint8_t* p = in + 4 * x;
        uint8_t* q = out + 4 * x;
        q[0] = p[3];
        q[1] = p[2];
        q[2] = p[1];
        q[3] = p[0];
    }
}

}  // namespace rashost
