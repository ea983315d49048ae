// Writing pixbufs as raster files, to a stream or through a callback.
#ifndef SUNRAS_SAVE_H
#define SUNRAS_SAVE_H

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

gboolean sunras_save(FILE* f, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error);
gboolean sunras_save_to_callback(GdkPixbufSaveFunc save_func, gpointer user_data, GdkPixbuf* pixbuf, gchar** keys,
                                 gchar** values, GError** error);
gboolean sunras_is_save_option_supported(const gchar* key);

#endif  // SUNRAS_SAVE_H
