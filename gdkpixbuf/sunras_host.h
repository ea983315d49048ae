// What every part of the loader module shares: the host library, opened once
// for the life of the process, the size guard, and errors in words.
#ifndef SUNRAS_HOST_H
#define SUNRAS_HOST_H

#include <glib.h>

#include "rashost.h"

// The host library, or NULL with the reason in error.  gdk-pixbuf may call a
// thread-safe module from several threads at once; the filter keeps no state
// between calls, so they all share one host.
RasHost* sunras_host(GError** error);

// The limits every load is held to: gdk-pixbuf gives its callers no way to
// pass their own, so these are the host library's defaults.
void sunras_limits(RasLimits* limits);

// Sets error (which may be NULL) to a GdkPixbufError with the host library's
// message, or with a fallback when it is empty, so no failure is ever
// reported without words.  The host library names the file it was given
// ("PATH: cause"); that is a temporary file or a /proc name here, and the
// caller knows its own file's name, so only the cause is kept.
void sunras_set_error(GError** error, int code, const char* message, const char* path);

// The size of the buffers the host library writes its messages into.
enum { SUNRAS_MESSAGE_SIZE = 1024 };

#endif  // SUNRAS_HOST_H
