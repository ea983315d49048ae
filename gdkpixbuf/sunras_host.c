#include "sunras_host.h"

#include <string.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

static RasHost* shared_host;
static char open_failure[SUNRAS_MESSAGE_SIZE];

RasHost* sunras_host(GError** error) {
    static gsize opened;
    if (g_once_init_enter(&opened)) {
        // NULL: the host library finds the filter and the core library beside
        // itself, which is how the module finds them in the build tree and in
        // an installed prefix alike.
        shared_host = rasHostOpen(NULL, open_failure, sizeof open_failure);
        g_once_init_leave(&opened, 1);
    }
    if (shared_host == NULL) {
        sunras_set_error(error, GDK_PIXBUF_ERROR_FAILED, open_failure, NULL);
    }
    return shared_host;
}

void sunras_limits(RasLimits* limits) { rasDefaultLimits(limits); }

void sunras_set_error(GError** error, int code, const char* message, const char* path) {
    const size_t length = path != NULL ? strlen(path) : 0;
    if (message != NULL && length > 0 && strncmp(message, path, length) == 0 && strncmp(message + length, ": ", 2) == 0) {
        message += length + 2;
    }
    if (message == NULL || message[0] == '\0') {
        message = "the Sun raster loader failed without saying why";
    }
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
}
