// A smaller pixbuf made from rows as the filter delivers them: what lets the
// loader honour the size its caller asks for (a thumbnail, a viewer's fit to
// the window) without a pixbuf of the whole image.  Each pixel of the result
// is the mean of the block of source pixels it covers (box filtering), so
// every source pixel counts once, as gdk-pixbuf's own tiles filter does.
#ifndef SUNRAS_SCALE_H
#define SUNRAS_SCALE_H

#include <stdint.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

typedef struct SunrasScaler SunrasScaler;

// Scales a source_width x source_height image of RGB rows into target, which
// is no wider and no taller than the source.  NULL when out of memory.
SunrasScaler* sunras_scaler_new(GdkPixbuf* target, int source_width, int source_height);

// One source row, rows in order from the top (a RasRowFunc): 0 to go on, 1
// when the row is out of order.
int sunras_scaler_row(void* scaler, int32_t index, const uint8_t* row);

void sunras_scaler_free(SunrasScaler* scaler);

#endif  // SUNRAS_SCALE_H
