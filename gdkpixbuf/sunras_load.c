#include "sunras_load.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "sunras_host.h"
#include "sunras_scale.h"
#include "sunras_spool.h"

// The header is 32 bytes.  The filter is asked about it as soon as that much
// has arrived; should it not know the data yet, it is asked again each time
// the data has doubled, until this much is there, past which its answer is
// final.
enum { HEADER_BYTES = 32, PROBE_WINDOW = 64 * 1024 };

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
static GdkPixbuf* load_scaled(RasHost* host, const char* path, const RasLimits* limits, const RasImageInfo* info,
                              int width, int height, GError** error) {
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
    RasSource* source = rasOpenPath(host, path, limits, &failure);
    const gboolean loaded = source != NULL && rasSourceLoadRows(source, RAS_PIXELS_RGB, sunras_scaler_row, scaler,
                                                                NULL, NULL, 0, NULL, &failure) == 0;
    rasCloseSource(source);
    sunras_scaler_free(scaler);
    if (!loaded) {
        g_object_unref(pixbuf);
        sunras_set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, failure.message, path);
        return NULL;
    }
    return pixbuf;
}

// Reads the raster file at path into a new RGB pixbuf.  size_func, when
// given and not already asked, is told the size first; if it answers 0 x 0
// the caller wants no pixels: *stopped is set and NULL returned without an
// error.  A smaller size, asked now or before (want_width x want_height; 0
// when not asked), is what the pixbuf gets, scaled as the rows come.
static GdkPixbuf* load_path(const char* path, GdkPixbufModuleSizeFunc size_func, gpointer user_data,
                            int want_width, int want_height, gboolean* stopped, GError** error) {
    RasHost* host = sunras_host(error);
    if (host == NULL) {
        return NULL;
    }
    RasLimits limits;
    sunras_limits(&limits);
    RasImageInfo info;
    char message[SUNRAS_MESSAGE_SIZE] = "";
    if (rasProbe(host, path, &limits, &info, message, sizeof message) != 0) {
        sunras_set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, message, path);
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
        return load_scaled(host, path, &limits, &info, want_width, want_height, error);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, info.width, info.height);
    if (pixbuf == NULL) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for an image of %d x %d pixels", info.width, info.height);
        return NULL;
    }
    // The rows come expanded to RGB; the palette is not needed.
    if (rasLoad(host, path, &limits, &info, RAS_PIXELS_RGB, gdk_pixbuf_get_pixels(pixbuf),
                (size_t)gdk_pixbuf_get_rowstride(pixbuf), NULL, NULL, message, sizeof message) != 0) {
        g_object_unref(pixbuf);
        sunras_set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, message, path);
        return NULL;
    }
    return pixbuf;
}

// ---- Incremental loading ---------------------------------------------------

typedef struct LoadContext {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    SunrasSpool spool;
    guint64 next_probe;  // spool size at which to probe the header again
    guint64 capacity;    // once the header is known: the most data a file of its size can hold
    gboolean sized;      // size_func has been told the size
    gboolean stopped;    // size_func answered 0 x 0: take no more data, make no pixbuf
    gboolean refused;    // the header alone rules the image out; size_func is not told
    gboolean failed;     // an increment has failed with its error: nothing more to do
    int want_width;      // the size size_func asked for; 0 when not asked
    int want_height;
} LoadContext;

// The header's fields, read while the file is still arriving.  rasProbe
// checks the file as a load would, truncation included, so it has to wait for
// the whole file; the JSON of rasInfoJson comes from the header alone.
typedef struct Header {
    long width;
    long height;
    long depth;
} Header;

// The number after "key": in the JSON object.  A quote inside the file name
// is escaped, so the key in quotes can only be the field itself.
static gboolean json_number(const char* json, const char* key, long* value) {
    char quoted[32];
    g_snprintf(quoted, sizeof quoted, "\"%s\":", key);
    const char* at = strstr(json, quoted);
    if (at == NULL) {
        return FALSE;
    }
    char* end;
    *value = strtol(at + strlen(quoted), &end, 10);
    return end != at + strlen(quoted);
}

static gboolean read_header(RasHost* host, const char* path, Header* header, char* message, size_t message_size) {
    // The object names the file first: a long temporary folder makes it
    // longer than the buffer, and the call says how long it is.
    char buffer[1024];
    char* json = buffer;
    long length = rasInfoJson(host, path, json, sizeof buffer, message, message_size);
    if (length >= (long)sizeof buffer) {
        json = g_malloc((gsize)length + 1);
        length = rasInfoJson(host, path, json, (size_t)length + 1, message, message_size);
    }
    const gboolean ok = length >= 0 && json_number(json, "width", &header->width) &&
                        json_number(json, "height", &header->height) &&
                        json_number(json, "bitsPerPixel", &header->depth);
    if (json != buffer) {
        g_free(json);
    }
    return ok;
}

// An image the full probe will refuse whatever follows the header: a depth
// the filter has no rows for, or a size over the guard.
static gboolean refused_from_header(const Header* header) {
    if (header->depth != 1 && header->depth != 4 && header->depth != 8 && header->depth != 24 &&
        header->depth != 32) {
        return TRUE;
    }
    RasLimits limits;
    sunras_limits(&limits);
    const guint64 pixels = (guint64)header->width * (guint64)header->height;
    return pixels > limits.maxPixels || 3 * pixels > limits.maxBytes;
}

// Stored bytes of the pixel data of a file of this size and depth, the most a
// byte-run encoding can take (a literal escape byte costs two), and room for
// the header and a colour map of any length a file can declare.
static guint64 most_file_bytes(const Header* header) {
    const guint64 row = ((guint64)header->width * (guint64)header->depth + 15) / 16 * 2;
    return 2 * row * (guint64)header->height + 1024 * 1024;
}

// Reads the header from the data spooled so far.  Once it is readable,
// size_func learns the size (so gdk_pixbuf_get_file_info has its answer
// without the whole file) and the spool is held to what a file of that size
// can hold.  An image the full probe will refuse takes no more data: the
// probe at the end says why in the host library's words.
static gboolean probe_spool(LoadContext* context, GError** error) {
    RasHost* host = sunras_host(error);
    if (host == NULL) {
        return FALSE;
    }
    Header header;
    char message[SUNRAS_MESSAGE_SIZE] = "";
    if (!read_header(host, context->spool.path, &header, message, sizeof message)) {
        if (context->spool.size >= PROBE_WINDOW) {
            sunras_set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, message, context->spool.path);
            return FALSE;
        }
        context->next_probe = context->spool.size * 2;
        return TRUE;
    }
    context->sized = TRUE;
    if (header.width <= 0 || header.height <= 0) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "image has no pixels (%ld x %ld)",
                    header.width, header.height);
        return FALSE;
    }
    if (refused_from_header(&header)) {
        context->capacity = context->spool.size;
        context->refused = TRUE;
        return TRUE;
    }
    context->capacity = most_file_bytes(&header);
    if (context->size_func != NULL) {
        int width = (int)header.width;
        int height = (int)header.height;
        context->size_func(&width, &height, context->user_data);
        if (width == 0 || height == 0) {
            context->stopped = TRUE;
            sunras_spool_remove(&context->spool);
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
    context->next_probe = HEADER_BYTES;
    context->capacity = G_MAXUINT64;
    if (!sunras_spool_create(&context->spool, error)) {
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
    const guint64 room = context->capacity > context->spool.size ? context->capacity - context->spool.size : 0;
    const gsize count = room < size ? (gsize)room : size;
    if (!sunras_spool_write(&context->spool, data, count, error)) {
        return FALSE;
    }
    if (!context->sized && context->spool.size >= context->next_probe) {
        return probe_spool(context, error);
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

// Reads the whole spooled file; NULL with *stopped or an error.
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
    // A file shorter than the probe window may end before its header did;
    // the host library says so in words ("file is truncated ...").
    GdkPixbufModuleSizeFunc size_func = context->sized && !context->refused ? NULL : context->size_func;
    return load_path(context->spool.path, size_func, context->user_data, context->want_width, context->want_height,
                     stopped, error);
}

gboolean sunras_stop_load(gpointer opaque, GError** error) {
    LoadContext* context = opaque;
    gboolean stopped = FALSE;
    GdkPixbuf* pixbuf = finish(context, &stopped, error);
    sunras_spool_remove(&context->spool);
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
// a pipe or socket, or a system without /proc, goes through a spool.
GdkPixbuf* sunras_load(FILE* f, GError** error) {
    const int fd = fileno(f);
    struct stat opened;
    struct stat named;
    char path[64];
    g_snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    gboolean stopped = FALSE;
    if (fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && stat(path, &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        return load_path(path, NULL, NULL, 0, 0, &stopped, error);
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
    sunras_spool_remove(&context->spool);
    g_free(context);
    return pixbuf;
}
