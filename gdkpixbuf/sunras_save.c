/*
 * Saves a pixbuf by letting the filter write a temporary raster file and then copying that file to
 * its destination. Both public savers end in save_through_file and differ only in the Sink they
 * pass, which receives the file's bytes in order. Options, pixel format and host are checked
 * before any pixel is copied or any folder made, so a refusal there leaves nothing to clean up.
 * Once the folder exists, the outcome is carried in a flag instead of an early return, so that the
 * removal at the end runs.
 */
#include "sunras_save.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <glib/gstdio.h>

#include "sunras_host.h"

// The one option: "compression" = "rle" for the byte-run encoded variant, or
// "none" for standard rows (the default).
static gboolean parse_options(gchar** keys, gchar** values, gboolean* byte_runs, GError** error) {
    *byte_runs = FALSE;
    // Either array may be NULL. A repeated key is accepted and the last one wins: "rle" followed
    // by "none" gives standard rows.
    for (gsize i = 0; keys != NULL && keys[i] != NULL; i++) {
        const char* value = values != NULL && values[i] != NULL ? values[i] : "";
        if (strcmp(keys[i], "compression") != 0) {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                        "unknown option \"%s\": Sun raster files take \"compression\" (\"rle\" or \"none\")",
                        keys[i]);
            return FALSE;
        }
        // Values match in any ASCII case but keys must match exactly: "RLE" is accepted,
        // "Compression" is not.
        if (g_ascii_strcasecmp(value, "rle") == 0) {
            *byte_runs = TRUE;
        } else if (g_ascii_strcasecmp(value, "none") == 0) {
            *byte_runs = FALSE;
        } else {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                        "compression must be \"rle\" or \"none\", not \"%s\"", value);
            return FALSE;
        }
    }
    return TRUE;
}

// The pixbuf's colour samples as rows of red, green, blue.  A raster file
// has no alpha channel; like gdk-pixbuf's JPEG and BMP savers, this one
// keeps the colours and drops the alpha (the samples are not premultiplied,
// so every pixel keeps the colour it was given).  *copy is the buffer to free
// when one had to be made.
static const guint8* rgb_rows(GdkPixbuf* pixbuf, gsize* stride, guint8** copy, GError** error) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const gsize rowstride = (gsize)gdk_pixbuf_get_rowstride(pixbuf);
    // The read-only accessor avoids the private copy that gdk_pixbuf_get_pixels makes of a pixbuf
    // backed by immutable bytes.
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    *copy = NULL;
    // Three channels need no conversion: the rows are borrowed from the pixbuf, padding included,
    // and stay valid only as long as it does. *copy stays NULL, which g_free accepts.
    if (channels == 3) {
        *stride = rowstride;
        return pixels;
    }
    *stride = (gsize)width * 3;
    *copy = g_try_malloc_n((gsize)height, *stride);
    // g_try_malloc_n returns NULL when the product overflows or memory runs out, where g_malloc_n
    // would abort the whole program.
    if (*copy == NULL) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory to save an image of %d x %d pixels", width, height);
        return NULL;
    }
    for (int y = 0; y < height; y++) {
        // Offsets are computed as gsize because they can outgrow an int: row 20000 at 160000 bytes
        // a row starts at 3200000000.
        const guint8* in = pixels + (gsize)y * rowstride;
        guint8* out = *copy + (gsize)y * *stride;
        for (int x = 0; x < width; x++) {
            // With four channels the input advances 4 bytes and the output 3, so the fourth sample
            // is skipped. The copied rows have no padding: 5 pixels take 15 bytes.
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            in += channels;
            out += 3;
        }
    }
    return *copy;
}

// Takes the next count bytes of the finished file. A sink that returns FALSE must set error
// itself, since save_through_file adds nothing.
typedef gboolean (*Sink)(const guint8* data, gsize count, gpointer target, GError** error);

// The filter writes files by name: the image goes to a file in a private
// folder (mode 0700) first, then to the sink, and both are removed whatever
// happens.
static gboolean save_through_file(GdkPixbuf* pixbuf, gchar** keys, gchar** values, Sink sink, gpointer target,
                                  GError** error) {
    gboolean byte_runs;
    if (!parse_options(keys, values, &byte_runs, error)) {
        return FALSE;
    }
    // rgb_rows relies on this check: it reads three one-byte samples per pixel, and with fewer
    // channels it would run past the row.
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_n_channels(pixbuf) < 3) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                            "only 8-bit RGB images can be saved as Sun raster files");
        return FALSE;
    }
    RasHost* host = sunras_host(error);
    if (host == NULL) {
        return FALSE;
    }
    gsize stride;
    guint8* copy;
    const guint8* rows = rgb_rows(pixbuf, &stride, &copy, error);
    if (rows == NULL) {
        return FALSE;
    }
    // A local error is needed because its code and message are read below, and the caller's error
    // may be NULL.
    GError* why = NULL;
    gchar* folder = g_dir_make_tmp("rasfilter-save-XXXXXX", &why);
    if (folder == NULL) {
        g_set_error(error, G_FILE_ERROR, why->code, "cannot create a temporary folder for the image: %s",
                    why->message);
        g_error_free(why);
        g_free(copy);
        return FALSE;
    }
    // A fixed file name is enough: the folder is unique to this call, so simultaneous saves cannot
    // collide.
    gchar* path = g_build_filename(folder, "image.ras", NULL);
    // Depth 0: the smallest depth that holds the image's colours exactly.
    const RasSaveOptions options = {0, byte_runs ? 1 : 0, 0, 0};
    char message[SUNRAS_MESSAGE_SIZE] = "";
    // rasSave reports success as 0, the reverse of a gboolean.
    gboolean ok = rasSave(host, path, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), 3, rows,
                          stride, &options, message, sizeof message) == 0;
    // rows may point into copy, so it can be freed only after rasSave has returned.
    g_free(copy);
    if (!ok) {
        sunras_set_error(error, GDK_PIXBUF_ERROR_FAILED, message, path);
    }
    FILE* written = ok ? g_fopen(path, "rb") : NULL;
    if (ok && written == NULL) {
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "cannot read the saved image: %s",
                    g_strerror(errno));
        ok = FALSE;
    }
    if (written != NULL) {
        guint8 chunk[64 * 1024];
        size_t n;
        // Testing ok first stops reading as soon as the sink fails. A file of 150000 bytes arrives
        // as chunks of 65536, 65536 and 18928.
        while (ok && (n = fread(chunk, 1, sizeof chunk, written)) > 0) {
            ok = sink(chunk, n, target, error);
        }
        // fread returns 0 both at the end and on a read error, so ferror tells them apart. Testing
        // ok keeps an error the sink has already set from being overwritten.
        if (ok && ferror(written)) {
            g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, "cannot read the saved image");
            ok = FALSE;
        }
        fclose(written);
    }
    // The file goes first because g_rmdir removes only an empty folder. If the filter never
    // created it, g_unlink just fails and the result is ignored.
    g_unlink(path);
    g_rmdir(folder);
    g_free(path);
    g_free(folder);
    return ok;
}

// A short write counts as failure. The stream is neither flushed nor closed here, so success may
// mean only that stdio has buffered the bytes.
static gboolean write_stream(const guint8* data, gsize count, gpointer target, GError** error) {
    if (fwrite(data, 1, count, target) == count) {
        return TRUE;
    }
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "cannot write the image: %s",
                g_strerror(errno));
    return FALSE;
}

gboolean sunras_save(FILE* f, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
    return save_through_file(pixbuf, keys, values, write_stream, f, error);
}

// Packs the function and its data behind the single target pointer of a Sink.
typedef struct Callback {
    GdkPixbufSaveFunc save_func;
    gpointer user_data;
} Callback;

static gboolean write_callback(const guint8* data, gsize count, gpointer target, GError** error) {
    const Callback* callback = target;
    GError* why = NULL;
    if (callback->save_func((const gchar*)data, count, &why, callback->user_data)) {
        return TRUE;
    }
    // A save function may fail without giving a reason, so a general error stands in.
    // g_propagate_error takes ownership of why, and frees it if the caller wants no error.
    if (why != NULL) {
        g_propagate_error(error, why);
    } else {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "cannot write the image");
    }
    return FALSE;
}

gboolean sunras_save_to_callback(GdkPixbufSaveFunc save_func, gpointer user_data, GdkPixbuf* pixbuf, gchar** keys,
                                 gchar** values, GError** error) {
    // This may live on the stack because save_through_file makes its last sink call before it
    // returns.
    Callback callback = {save_func, user_data};
    return save_through_file(pixbuf, keys, values, write_callback, &callback, error);
}

// The key must stay in step with parse_options. g_strcmp0 also accepts a NULL key, which is
// reported as unsupported.
gboolean sunras_is_save_option_supported(const gchar* key) { return g_strcmp0(key, "compression") == 0; }
