// Alpha in the pad byte of 32-bit pixels.  The format calls the first byte of
// each 32-bit pixel padding, but ImageMagick writes straight alpha there (255
// opaque) and reads it back as alpha, whatever the file's variant.  The
// filter delivers the pad bytes unchanged; these are the host's ways to tell
// whether they hold anything and to keep them as alpha.
#ifndef RASHOST_PAD_ALPHA_H
#define RASHOST_PAD_ALPHA_H

#include <cstddef>
#include <cstdint>

namespace rashost {

// What the pad bytes of the rows seen so far hold.
struct PadBytes {
    bool seen = false;
    uint8_t lowest = 255;
    uint8_t highest = 0;

    // Pad bytes of more than one value: alpha, not padding.
    bool vary() const { return seen && lowest != highest; }
};

// Notes the pad bytes of a row of 32-bit pixels.
void notePadBytes(const uint8_t* row, size_t pixels, PadBytes* pad);

// 32-bit pixels (pad, then B G R when bgr, else R G B) to R G B A, the pad
// byte as the alpha.  Writes exactly 4 x pixels bytes.
void padToRgba(const uint8_t* in, uint8_t* out, size_t pixels, bool bgr);

// R G B A to 32-bit pixels of the standard order: A B G R, the alpha in the
// pad byte, as ImageMagick reads it back.  Writes exactly 4 x pixels bytes.
void rgbaToPaddedBgr(const uint8_t* in, uint8_t* out, size_t pixels);

}  // namespace rashost

#endif  // RASHOST_PAD_ALPHA_H
