/*
 * Collects image bytes in a temporary file that can be opened by name while it is still being
 * written. Creation comes first, writes then append through the descriptor, and removal ends its
 * use. A non-NULL created means a directory entry is still there to delete.
 */
#include "sunras_spool.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

static void set_file_error(GError** error, int code, const char* what) {
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "%s: %s", what, g_strerror(code));
}

// The /proc/self/fd name of fd when it opens the same file, else NULL.
static char* open_file_name(int fd) {
    char* name = g_strdup_printf("/proc/self/fd/%d", fd);
    struct stat opened;
    struct stat named;
    // Matching device and inode numbers prove that the name leads to this very file. Without
    // /proc, stat fails and the caller keeps the ordinary name.
    if (fstat(fd, &opened) == 0 && stat(name, &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
        return name;
    }
    g_free(name);
    return NULL;
}

gboolean sunras_spool_create(SunrasSpool* spool, GError** error) {
    // Set before anything can fail, so that sunras_spool_remove also works after a failed
    // creation.
    spool->fd = -1;
    spool->path = NULL;
    spool->created = NULL;
    spool->size = 0;
    // g_file_open_tmp opens with O_CREAT | O_EXCL and mode 0600.
    GError* why = NULL;
    spool->fd = g_file_open_tmp("rasfilter-load-XXXXXX.ras", &spool->created, &why);
    if (spool->fd < 0) {
        g_set_error(error, G_FILE_ERROR, why->code, "cannot create a temporary file for the image: %s",
                    why->message);
        g_error_free(why);
        spool->created = NULL;
        return FALSE;
    }
    // This must precede the unlink: once the ordinary name is gone, there is no other to fall back
    // on.
    spool->path = open_file_name(spool->fd);
    if (spool->path != NULL) {
        g_unlink(spool->created);
        g_clear_pointer(&spool->created, g_free);
    } else {
        spool->path = g_strdup(spool->created);
    }
    return TRUE;
}

gboolean sunras_spool_write(SunrasSpool* spool, const guchar* data, gsize count, GError** error) {
    while (count > 0) {
        const ssize_t n = write(spool->fd, data, count);
        if (n < 0) {
            // An interrupted call wrote nothing, so the same bytes are tried again.
            if (errno == EINTR) {
                continue;
            }
            set_file_error(error, errno, "cannot write the temporary file for the image");
            return FALSE;
        }
        // write may take only part of the data; the loop goes on with the rest.
        data += n;
        count -= (gsize)n;
        spool->size += (guint64)n;
    }
    return TRUE;
}

void sunras_spool_remove(SunrasSpool* spool) {
    if (spool->created != NULL) {
        g_unlink(spool->created);
        g_clear_pointer(&spool->created, g_free);
    }
    if (spool->fd >= 0) {
        close(spool->fd);
        spool->fd = -1;
    }
    g_clear_pointer(&spool->path, g_free);
}
