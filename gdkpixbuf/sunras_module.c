// The gdk-pixbuf loader module for Sun raster files: what gdk-pixbuf-query-
// loaders records about the format, and the functions gdk-pixbuf calls.
#include <gmodule.h>

#include "sunras_load.h"
#include "sunras_save.h"

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    module->load = sunras_load;
    module->begin_load = sunras_begin_load;
    module->load_increment = sunras_load_increment;
    module->stop_load = sunras_stop_load;
    module->save = sunras_save;
    module->save_to_callback = sunras_save_to_callback;
    module->is_save_option_supported = sunras_is_save_option_supported;
}

void fill_info(GdkPixbufFormat* info) {
    // The magic number, big-endian, is the whole signature: it is all a
    // reader checks before the header's fields.
    static GdkPixbufModulePattern signature[] = {
        {"\x59\xA6\x6A\x95", NULL, 100},
        {NULL, NULL, 0},
    };
    // shared-mime-info calls *.ras image/x-cmu-raster and a file it
    // recognises by the magic number image/x-sun-raster: both are ours.
    static gchar* mime_types[] = {"image/x-sun-raster", "image/x-cmu-raster", NULL};
    static gchar* extensions[] = {"ras", "sun", "rs", "im1", "im8", "im24", "im32", NULL};
    info->name = "sun-raster";
    info->signature = signature;
    info->description = "Sun raster image";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "MIT";
}
