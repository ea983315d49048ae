#include "sunras_spool.h"

#include <errno.h>
#include <unistd.h>

#include <glib/gstdio.h>

static void set_file_error(GError** error, int code, const char* what) {
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "%s: %s", what, g_strerror(code));
}

gboolean sunras_spool_create(SunrasSpool* spool, GError** error) {
    spool->fd = -1;
    spool->path = NULL;
    spool->size = 0;
    // g_file_open_tmp opens with O_CREAT | O_EXCL and mode 0600.
    GError* why = NULL;
    spool->fd = g_file_open_tmp("rasfilter-load-XXXXXX.ras", &spool->path, &why);
    if (spool->fd < 0) {
        g_set_error(error, G_FILE_ERROR, why->code, "cannot create a temporary file for the image: %s",
                    why->message);
        g_error_free(why);
        spool->path = NULL;
        return FALSE;
    }
    return TRUE;
}

gboolean sunras_spool_write(SunrasSpool* spool, const guchar* data, gsize count, GError** error) {
    while (count > 0) {
        const ssize_t n = write(spool->fd, data, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            set_file_error(error, errno, "cannot write the temporary file for the image");
            return FALSE;
        }
        data += n;
        count -= (gsize)n;
        spool->size += (guint64)n;
    }
    return TRUE;
}

gboolean sunras_spool_close(SunrasSpool* spool, GError** error) {
    if (spool->fd < 0) {
        return TRUE;
    }
    const int fd = spool->fd;
    spool->fd = -1;
    if (close(fd) != 0) {
        set_file_error(error, errno, "cannot write the temporary file for the image");
        return FALSE;
    }
    return TRUE;
}

void sunras_spool_remove(SunrasSpool* spool) {
    if (spool->fd >= 0) {
        close(spool->fd);
        spool->fd = -1;
    }
    if (spool->path != NULL) {
        g_unlink(spool->path);
        g_free(spool->path);
        spool->path = NULL;
    }
}
