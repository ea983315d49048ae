#include "sunras_load.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "sunras_host.h"
#include "sunras_scale.h"

// The header is 32 bytes: read as soon as that much has arrived.
enum { HEADER_BYTES = 32 };

// The GError code for a failure of the host library.
static int error_code(int32_t failure) {
    switch (failure) {
    case RAS_FAILURE_OUT_OF_MEMORY:
    case RAS_FAILURE_OVER_PIXEL_LIMIT:
    case RAS_FAILURE_OVER_BYTE_LIMIT:
        return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case RAS_FAILURE_NOT_RASTER:
        return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case RAS_FAILURE_CANNOT_OPEN:
    case RAS_FAILURE_READ_FAILED:
    case RAS_FAILURE_CANNOT_WRITE:
        return GDK_PIXBUF_ERROR_FAILED;
    default:
        return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    }
}

static void set_failure(GError** error, const RasError* failure) {
    sunras_set_error(error, error_code(failure->code), failure->message, NULL);
}

// gdk-pixbuf's callers take a 0 x 0 size as "stop" (and some have crashed on
// it), so an empty image is an error, never a size.
static gboolean has_pixels(const RasImageInfo* info, GError** error) {
    if (info->width > 0 && info->height > 0) {
        return TRUE;
    }
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "image has no pixels (%d x %d)",
                (int)info->width, (int)info->height);
    return FALSE;
}

// The image scaled down to width x height as its rows are decoded: the
// filter's own block and this pixbuf, never one of the whole image.
static GdkPixbuf* load_scaled(RasSource* source, const RasImageInfo* info, int width, int height, GError** error) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    SunrasScaler* scaler = pixbuf != NULL ? sunras_scaler_new(pixbuf, info->width, info->height) : NULL;
    if (scaler == NULL) {
        if (pixbuf != NULL) {
            g_object_unref(pixbuf);
        }
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for an image of %d x %d pixels", width, height);
        return NULL;
    }
    RasError failure;
    const gboolean loaded =
        rasSourceLoadRows(source, RAS_PIXELS_RGB, sunras_scaler_row, scaler, NULL, NULL, 0, NULL, &failure) == 0;
    sunras_scaler_free(scaler);
    if (!loaded) {
        g_object_unref(pixbuf);
        set_failure(error, &failure);
        return NULL;
    }
    return pixbuf;
}

// Reads the raster source into a new RGB pixbuf.  size_func, when given and
// not already asked, is told the size first; if it answers 0 x 0 the caller
// wants no pixels: *stopped is set and NULL returned without an error.  A
// smaller size, asked now or before (want_width x want_height; 0 when not
// asked), is what the pixbuf gets, scaled as the rows come.
static GdkPixbuf* load_source(RasSource* source, GdkPixbufModuleSizeFunc size_func, gpointer user_data,
                              int want_width, int want_height, gboolean* stopped, GError** error) {
    RasImageInfo info;
    RasError failure;
    if (rasSourceProbe(source, 0, &info, &failure) != 0) {
        set_failure(error, &failure);
        return NULL;
    }
    if (!has_pixels(&info, error)) {
        return NULL;
    }
    if (size_func != NULL) {
        int width = info.width;
        int height = info.height;
        size_func(&width, &height, user_data);
        if (width == 0 || height == 0) {
            *stopped = TRUE;
            return NULL;
        }
        want_width = width;
        want_height = height;
    }
    // Larger than the image (or larger one way) is gdk-pixbuf's to scale.
    if (want_width > 0 && want_height > 0 && want_width <= info.width && want_height <= info.height &&
        (want_width < info.width || want_height < info.height)) {
        return load_scaled(source, &info, want_width, want_height, error);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, info.width, info.height);
    if (pixbuf == NULL) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for an image of %d x %d pixels", info.width, info.height);
        return NULL;
    }
    // The rows come expanded to RGB; the palette is not needed.
    if (rasSourceLoad(source, RAS_PIXELS_RGB, gdk_pixbuf_get_pixels(pixbuf), (size_t)gdk_pixbuf_get_rowstride(pixbuf),
                      NULL, NULL, 0, NULL, &failure) != 0) {
        g_object_unref(pixbuf);
        set_failure(error, &failure);
        return NULL;
    }
    return pixbuf;
}

// The same for the file at path, opened once for all of it.
static GdkPixbuf* load_path(const char* path, gboolean* stopped, GError** error) {
    RasHost* host = sunras_host(error);
    if (host == NULL) {
        return NULL;
    }
    RasLimits limits;
    sunras_limits(&limits);
    RasError failure;
    RasSource* source = rasOpenPath(host, path, &limits, &failure);
    if (source == NULL) {
        set_failure(error, &failure);
        return NULL;
    }
    GdkPixbuf* pixbuf = load_source(source, NULL, NULL, 0, 0, stopped, error);
    rasCloseSource(source);
    return pixbuf;
}

// ---- Incremental loading ---------------------------------------------------

typedef struct LoadContext {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    RasSource* source;   // the bytes so far, in the host library's private copy
    guint64 size;        // bytes taken so far
    guchar head[HEADER_BYTES];  // the first of them
    guint64 capacity;    // once the header is known: the most data a file of its size can hold
    gboolean sized;      // size_func has been told the size
    gboolean stopped;    // size_func answered 0 x 0: take no more data, make no pixbuf
    gboolean refused;    // the header alone rules the image out; size_func is not told
    gboolean failed;     // an increment has failed with its error: nothing more to do
    int want_width;      // the size size_func asked for; 0 when not asked
    int want_height;
} LoadContext;

// An image the full probe will refuse whatever follows the header: a depth
// the filter has no rows for, or a size over the guard.
static gboolean refused_from_header(const RasHeader* header) {
    RasLimits limits;
    sunras_limits(&limits);
    return rasHeaderAdmitted(header, &limits, NULL) != 0;
}

// Stored bytes of the pixel data of a file of this size and depth, the most a
// byte-run encoding can take (a literal escape byte costs two), and room for
// the header and a colour map of any length a file can declare.
static guint64 most_file_bytes(const RasHeader* header) {
    const guint64 row = ((guint64)header->width * (guint64)header->depth + 15) / 16 * 2;
    return 2 * row * (guint64)header->height + 1024 * 1024;
}

// Reads the header from the first bytes.  Once it is readable, size_func
// learns the size (so gdk_pixbuf_get_file_info has its answer without the
// whole file) and the data is held to what a file of that size can hold.  An
// image the full probe will refuse takes no more data: the probe at the end
// says why in the host library's words.
static gboolean probe_header(LoadContext* context, GError** error) {
    RasHeader header;
    context->sized = TRUE;
    if (rasReadHeaderBytes(context->head, sizeof context->head, &header, NULL) != 0 ||
        refused_from_header(&header)) {
        context->capacity = context->size;
        context->refused = TRUE;
        return TRUE;
    }
    if (header.width <= 0 || header.height <= 0) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "image has no pixels (%d x %d)",
                    (int)header.width, (int)header.height);
        return FALSE;
    }
    context->capacity = most_file_bytes(&header);
    if (context->size_func != NULL) {
        int width = (int)header.width;
        int height = (int)header.height;
        context->size_func(&width, &height, context->user_data);
        if (width == 0 || height == 0) {
            context->stopped = TRUE;
            rasCloseSource(context->source);
            context->source = NULL;
        }
        context->want_width = width;
        context->want_height = height;
    }
    return TRUE;
}

gpointer sunras_begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
    LoadContext* context = g_new0(LoadContext, 1);
    context->size_func = size_func;
    context->prepared_func = prepared_func;
    context->updated_func = updated_func;
    context->user_data = user_data;
    context->capacity = G_MAXUINT64;
    RasHost* host = sunras_host(error);
    RasLimits limits;
    sunras_limits(&limits);
    RasError failure;
    context->source = host != NULL ? rasOpenAppendable(host, &limits, &failure) : NULL;
    if (context->source == NULL) {
        if (host != NULL) {
            set_failure(error, &failure);
        }
        g_free(context);
        return NULL;
    }
    return context;
}

static gboolean take(LoadContext* context, const guchar* data, guint size, GError** error) {
    if (context->stopped) {
        return TRUE;
    }
    // Bytes past the most a file of the header's size can hold are never
    // read: they are dropped rather than let fill the disk.
    const guint64 room = context->capacity > context->size ? context->capacity - context->size : 0;
    const gsize count = room < size ? (gsize)room : size;
    for (gsize i = 0; i < count && context->size + i < HEADER_BYTES; ++i) {
        context->head[context->size + i] = data[i];
    }
    RasError failure;
    if (count > 0 && rasSourceAppend(context->source, data, count, &failure) != 0) {
        set_failure(error, &failure);
        return FALSE;
    }
    context->size += count;
    if (!context->sized && context->size >= HEADER_BYTES) {
        return probe_header(context, error);
    }
    return TRUE;
}

gboolean sunras_load_increment(gpointer opaque, const guchar* data, guint size, GError** error) {
    LoadContext* context = opaque;
    if (context->failed) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the load has already failed");
        return FALSE;
    }
    context->failed = !take(context, data, size, error);
    return !context->failed;
}

// Reads the whole file handed over; NULL with *stopped or an error.
static GdkPixbuf* finish(LoadContext* context, gboolean* stopped, GError** error) {
    if (context->failed) {
        // gdk-pixbuf closes a loader whose write failed, and has the reason.
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the load has already failed");
        return NULL;
    }
    if (context->stopped) {
        *stopped = TRUE;
        return NULL;
    }
    // A file may end before its header did; the host library says so in
    // words ("file is truncated ...").
    GdkPixbufModuleSizeFunc size_func = context->sized && !context->refused ? NULL : context->size_func;
    return load_source(context->source, size_func, context->user_data, context->want_width, context->want_height,
                       stopped, error);
}

gboolean sunras_stop_load(gpointer opaque, GError** error) {
    LoadContext* context = opaque;
    gboolean stopped = FALSE;
    GdkPixbuf* pixbuf = finish(context, &stopped, error);
    rasCloseSource(context->source);
    const gboolean ok = pixbuf != NULL || stopped;
    if (pixbuf != NULL) {
        // The pixels are all there before anyone sees the pixbuf: a load
        // that fails part way shows nothing rather than half an image.
        if (context->prepared_func != NULL) {
            context->prepared_func(pixbuf, NULL, context->user_data);
        }
        if (context->updated_func != NULL) {
            context->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                                  context->user_data);
        }
        g_object_unref(pixbuf);
    }
    g_free(context);
    return ok;
}

// ---- Whole files -------------------------------------------------------------

// A stream that is a regular file is read under its /proc name, with no copy;
// a pipe or socket, or a system without /proc, is handed over as it is read.
GdkPixbuf* sunras_load(FILE* f, GError** error) {
    const int fd = fileno(f);
    struct stat opened;
    struct stat named;
    char path[64];
    g_snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    gboolean stopped = FALSE;
    if (fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && stat(path, &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        return load_path(path, &stopped, error);
    }
    LoadContext* context = sunras_begin_load(NULL, NULL, NULL, NULL, error);
    if (context == NULL) {
        return NULL;
    }
    GdkPixbuf* pixbuf = NULL;
    guchar chunk[64 * 1024];
    gboolean ok = TRUE;
    size_t n;
    while (ok && (n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        ok = sunras_load_increment(context, chunk, (guint)n, error);
    }
    if (ok && ferror(f)) {
        g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, "cannot read the image file");
        ok = FALSE;
    }
    if (ok) {
        pixbuf = finish(context, &stopped, error);
    }
    rasCloseSource(context->source);
    g_free(context);
    return pixbuf;
}
