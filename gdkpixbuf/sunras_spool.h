// A private temporary file that holds the bytes of an image arriving in
// pieces: the filter reads files by name, so data handed over in chunks has
// to be a file before it can be read.
#ifndef SUNRAS_SPOOL_H
#define SUNRAS_SPOOL_H

#include <glib.h>

typedef struct SunrasSpool {
    int fd;        // -1 once closed
    char* path;    // NULL once removed
    guint64 size;  // bytes written so far
} SunrasSpool;

// Creates the file exclusively, readable and writable by this user alone, in
// the user's temporary folder.
gboolean sunras_spool_create(SunrasSpool* spool, GError** error);

// Appends count bytes.
gboolean sunras_spool_write(SunrasSpool* spool, const guchar* data, gsize count, GError** error);

// Closes the file, keeping it for reading by name.
gboolean sunras_spool_close(SunrasSpool* spool, GError** error);

// Closes and deletes the file; safe to call more than once.
void sunras_spool_remove(SunrasSpool* spool);

#endif  // SUNRAS_SPOOL_H
