// A private temporary file that holds the bytes of an image arriving in
// pieces: the filter reads files by name, so data handed over in chunks has
// to be a file before it can be read.
#ifndef SUNRAS_SPOOL_H
#define SUNRAS_SPOOL_H

#include <glib.h>

typedef struct SunrasSpool {
    int fd;          // open for writing until removed; -1 after
    char* path;      // the name to read it by; NULL once removed
    char* created;   // the name it was created with, while it still has one
    guint64 size;    // bytes written so far
} SunrasSpool;

// Creates the file exclusively, readable and writable by this user alone, in
// the user's temporary folder.  Where the system names open files under
// /proc/self/fd, the file's own name is deleted at once and path is that
// name: nothing is left on disk however the load ends, even when the program
// never closes its loader or is killed.
gboolean sunras_spool_create(SunrasSpool* spool, GError** error);

// Appends count bytes; readers of path see them at once.
gboolean sunras_spool_write(SunrasSpool* spool, const guchar* data, gsize count, GError** error);

// Closes and deletes the file; safe to call more than once.
void sunras_spool_remove(SunrasSpool* spool);

#endif  // SUNRAS_SPOOL_H
