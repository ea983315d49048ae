#include "sunras_scale.h"

struct SunrasScaler {
    GdkPixbuf* target;
    int source_width;
    int source_height;
    int width;
    int height;
    int* column_end;  // for each target column, one past its last source column
    guint64* sums;    // of the band of source rows now being gathered, per target sample
    int band;         // the target row being gathered
    int next_row;     // the source row expected next
};

// Source rows [first_row(j), first_row(j + 1)) make target row j: every band
// has at least one row since the target is no taller than the source.
static int first_of(int j, int target, int source) { return (int)((gint64)j * source / target); }

SunrasScaler* sunras_scaler_new(GdkPixbuf* target, int source_width, int source_height) {
    SunrasScaler* s = g_try_new0(SunrasScaler, 1);
    if (s == NULL) {
        return NULL;
    }
    s->target = target;
    s->source_width = source_width;
    s->source_height = source_height;
    s->width = gdk_pixbuf_get_width(target);
    s->height = gdk_pixbuf_get_height(target);
    s->column_end = g_try_new(int, (gsize)s->width);
    s->sums = g_try_new0(guint64, 3 * (gsize)s->width);
    if (s->column_end == NULL || s->sums == NULL) {
        sunras_scaler_free(s);
        return NULL;
    }
    for (int i = 0; i < s->width; ++i) {
        s->column_end[i] = first_of(i + 1, s->width, source_width);
    }
    return s;
}

int sunras_scaler_row(void* opaque, int32_t index, const uint8_t* row) {
    SunrasScaler* s = opaque;
    if (index != s->next_row || s->band >= s->height) {
        return 1;
    }
    ++s->next_row;
    int x = 0;
    for (int i = 0; i < s->width; ++i) {
        guint64 r = 0, g = 0, b = 0;
        for (; x < s->column_end[i]; ++x) {
            r += row[3 * x];
            g += row[3 * x + 1];
            b += row[3 * x + 2];
        }
        s->sums[3 * i] += r;
        s->sums[3 * i + 1] += g;
        s->sums[3 * i + 2] += b;
    }
    const int band_end = first_of(s->band + 1, s->height, s->source_height);
    if (s->next_row < band_end) {
        return 0;
    }
    // The band is complete: its means, rounded to nearest, are the row.
    const guint64 rows = (guint64)(band_end - first_of(s->band, s->height, s->source_height));
    guchar* out = gdk_pixbuf_get_pixels(s->target) + (gsize)s->band * (gsize)gdk_pixbuf_get_rowstride(s->target);
    int start = 0;
    for (int i = 0; i < s->width; ++i) {
        const guint64 count = rows * (guint64)(s->column_end[i] - start);
        for (int c = 0; c < 3; ++c) {
            out[3 * i + c] = (guchar)((s->sums[3 * i + c] + count / 2) / count);
            s->sums[3 * i + c] = 0;
        }
        start = s->column_end[i];
    }
    ++s->band;
    return 0;
}

void sunras_scaler_free(SunrasScaler* s) {
    if (s == NULL) {
        return;
    }
    g_free(s->column_end);
    g_free(s->sums);
    g_free(s);
}
