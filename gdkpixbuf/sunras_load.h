// Reading raster files into pixbufs: whole files by name or stream, and the
// incremental loader that gdk-pixbuf feeds in chunks.
#ifndef SUNRAS_LOAD_H
#define SUNRAS_LOAD_H

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

GdkPixbuf* sunras_load(FILE* f, GError** error);

gpointer sunras_begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error);
gboolean sunras_load_increment(gpointer context, const guchar* data, guint size, GError** error);
gboolean sunras_stop_load(gpointer context, GError** error);

#endif  // SUNRAS_LOAD_H
