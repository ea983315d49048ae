// The module from C, where callers may pass no GError at all and load from
// several threads at once.  gdk-pixbuf's own warnings are fatal here: a
// module that fails without setting an error makes it warn.
//
// usage: loader_c_test [--good FILE...] [--hostile FILE...]
// (GDK_PIXBUF_MODULE_FILE names a cache with the module.)
#include <stdio.h>
#include <string.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

// Arguments are sorted into good and hostile files. A hostile file is tried at once and must be
// refused by every way of loading it; good files are collected, decoded once as references, saved
// and read back, and then reloaded by six threads that compare against those references. The
// failure counter has no lock, so only the main thread touches it, and the threads report through
// an atomic count in the shared Job. The references must outlive the threads, so they are released
// only after the joins.
static int failures;

static void check(gboolean ok, const char* what, const char* file) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s: %s\n", file, what);
        failures++;
    }
}

// The caller frees the buffer with g_free. An unreadable file gives NULL and is counted as a
// failure, so a mistyped hostile path cannot pass for a refused file.
static gchar* read_all(const char* path, gsize* size) {
    gchar* data = NULL;
    if (!g_file_get_contents(path, &data, size, NULL)) {
        fprintf(stderr, "cannot read %s\n", path);
        failures++;
    }
    return data;
}

// A loader for our format fed chunk bytes at a time; the pixbuf (a new
// reference) or NULL.  error may be NULL.
static GdkPixbuf* feed(const gchar* data, gsize size, gsize chunk, GError** error) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("sun-raster", error);
    if (loader == NULL) {
        return NULL;
    }
    gboolean ok = TRUE;
    // Stops at the first failed write, so error is set at most once. The last piece is cut to what
    // is left: 100 bytes in chunks of 61 go in as 61 and 39.
    for (gsize at = 0; ok && at < size; at += chunk) {
        ok = gdk_pixbuf_loader_write(loader, (const guchar*)data + at, MIN(chunk, size - at), error);
    }
    // A failed write has closed the loader already.
    if (ok) {
        // Closing can fail too, and then no pixbuf is returned even though each write succeeded.
        ok = gdk_pixbuf_loader_close(loader, error);
    }
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : NULL;
    // The loader owns the pixbuf it hands out, so without a reference of our own the unref below
    // could destroy it.
    if (pixbuf != NULL) {
        g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

static gboolean same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
    // A missing pixbuf counts as different, even from another missing one, so a failed load never
    // passes as a match.
    if (a == NULL || b == NULL || gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
        gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b)) {
        return FALSE;
    }
    // Only the bytes of real pixels are compared, because the padding up to the rowstride has no
    // defined content. Five pixels of 3 channels compare 15 bytes, even where rows lie 16 apart.
    const int row = gdk_pixbuf_get_width(a) * gdk_pixbuf_get_n_channels(a);
    for (int y = 0; y < gdk_pixbuf_get_height(a); y++) {
        if (memcmp(gdk_pixbuf_read_pixels(a) + y * gdk_pixbuf_get_rowstride(a),
                   gdk_pixbuf_read_pixels(b) + y * gdk_pixbuf_get_rowstride(b), (size_t)row) != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

static void hostile(const char* path) {
    gsize size;
    gchar* data = read_all(path, &size);
    if (data == NULL) {
        return;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, NULL);
    check(pixbuf == NULL, "new_from_file with no GError refuses it", path);
    // Does nothing for the expected NULL, but frees the pixbuf if the file was wrongly accepted.
    g_clear_object(&pixbuf);
    // One byte at a time puts a break between every two bytes of the file, so the module has to
    // cope with a header or map arriving in pieces.
    pixbuf = feed(data, size, 1, NULL);
    check(pixbuf == NULL, "a loader with no GError refuses it", path);
    g_clear_object(&pixbuf);
    GError* error = NULL;
    pixbuf = feed(data, size, 3, &error);
    check(pixbuf == NULL && error != NULL && error->message[0] != '\0', "a loader refuses it with a message",
          path);
    g_clear_object(&pixbuf);
    g_clear_error(&error);
    // Starting at -1 means that a format returned without a size fails the check as well. The
    // format itself belongs to gdk-pixbuf and is not freed.
    int width = -1;
    int height = -1;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path, &width, &height);
    check(format == NULL || (width > 0 && height > 0), "get_file_info never says 0 x 0", path);
    g_free(data);
}

// Every callback write fails without saying why: the saver must say it.
static gboolean refuse(const gchar* buf, gsize count, GError** error, gpointer data) {
    (void)buf;
    (void)count;
    (void)error;
    (void)data;
    return FALSE;
}

static void saving(GdkPixbuf* pixbuf, const char* file) {
    gchar* path = g_build_filename(g_get_tmp_dir(), "saved.ras", NULL);
    check(!gdk_pixbuf_save(pixbuf, path, "sun-raster", NULL, "compression", "zip", NULL),
          "a bad option with no GError is refused", file);
    GError* error = NULL;
    check(!gdk_pixbuf_save_to_callback(pixbuf, refuse, NULL, "sun-raster", &error, NULL) && error != NULL,
          "a failing callback gives an error", file);
    // error has to be NULL again before the next call takes it: GLib warns when an error is set
    // over an old one, and warnings abort this program.
    g_clear_error(&error);
    check(gdk_pixbuf_save(pixbuf, path, "sun-raster", &error, "compression", "rle", NULL), "saved", file);
    GdkPixbuf* back = gdk_pixbuf_new_from_file(path, &error);
    check(same_pixels(pixbuf, back), "read back from a byte-run file", file);
    g_clear_object(&back);
    g_clear_error(&error);
    g_unlink(path);
    g_free(path);
}

// One Job is shared by all threads. They only read files, expected and count; wrong is the one
// field they change, and only atomically.
typedef struct Job {
    char** files;
    GdkPixbuf** expected;
    int count;
    int wrong;
} Job;

// Loads every file again and again, whole and in chunks.
static gpointer load_repeatedly(gpointer opaque) {
    Job* job = opaque;
    for (int round = 0; round < 8; round++) {
        for (int i = 0; i < job->count; i++) {
            GdkPixbuf* whole = gdk_pixbuf_new_from_file(job->files[i], NULL);
            gsize size;
            gchar* data = NULL;
            GdkPixbuf* chunked = NULL;
            if (g_file_get_contents(job->files[i], &data, &size, NULL)) {
                chunked = feed(data, size, 61, NULL);
            }
            // Counts at most one mismatch per file and round, whichever load differs. A reference
            // that is NULL makes both comparisons fail.
            if (!same_pixels(whole, job->expected[i]) || !same_pixels(chunked, job->expected[i])) {
                g_atomic_int_inc(&job->wrong);
            }
            g_clear_object(&whole);
            g_clear_object(&chunked);
            g_free(data);
        }
    }
    return NULL;
}

int main(int argc, char** argv) {
    g_log_set_always_fatal(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL);
    GPtrArray* good = g_ptr_array_new();
    gboolean in_hostile = FALSE;
    // Files named before any switch count as good, because in_hostile starts out FALSE.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--good") == 0) {
            in_hostile = FALSE;
        } else if (strcmp(argv[i], "--hostile") == 0) {
            in_hostile = TRUE;
        } else if (in_hostile) {
            hostile(argv[i]);
        } else {
            g_ptr_array_add(good, argv[i]);
        }
    }
    // Taken only after the loop, since adding to the array may move its storage. The extra slot
    // keeps the allocation from being empty when there are no good files.
    Job job = {(char**)good->pdata, g_new0(GdkPixbuf*, good->len + 1), (int)good->len, 0};
    for (int i = 0; i < job.count; i++) {
        GError* error = NULL;
        job.expected[i] = gdk_pixbuf_new_from_file(job.files[i], &error);
        check(job.expected[i] != NULL, error != NULL ? error->message : "no pixbuf", job.files[i]);
        g_clear_error(&error);
        if (job.expected[i] != NULL) {
            saving(job.expected[i], job.files[i]);
        }
    }
    // The module says it is thread-safe, so gdk-pixbuf lets threads load at once.
    GThread* threads[6];
    for (size_t t = 0; t < G_N_ELEMENTS(threads); t++) {
        threads[t] = g_thread_new("load", load_repeatedly, &job);
    }
    for (size_t t = 0; t < G_N_ELEMENTS(threads); t++) {
        g_thread_join(threads[t]);
    }
    // A plain read is enough here, as the joins above have ended every thread that could write to
    // it.
    check(job.wrong == 0, "loads from six threads at once give the same pixels", "all files");
    for (int i = 0; i < job.count; i++) {
        g_clear_object(&job.expected[i]);
    }
    g_free(job.expected);
    // Frees the array of pointers but not the strings, which belong to argv.
    g_ptr_array_free(good, TRUE);
    printf("loader_c_test: %d files loaded by %d threads, %d failed\n", job.count, (int)G_N_ELEMENTS(threads),
           failures);
    return failures == 0 ? 0 : 1;
}
