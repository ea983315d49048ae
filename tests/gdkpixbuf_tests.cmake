# The gdk-pixbuf loader module, run by gdk-pixbuf itself: python3-gi's
# GdkPixbuf and gdk-pixbuf-thumbnailer over a loaders.cache that names only
# the built module, every pixel compared with rasconv's.
if(TARGET pixbufloader_sunras)
  find_program(RAS_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  set(ras_gdk_photo ${PROJECT_SOURCE_DIR}/build/bench-data/skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png)
  foreach(group variants save hostile corpus)
    add_test(NAME gdkpixbuf_${group}
             COMMAND ${RAS_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/gdkpixbuf/gdkpixbuf_test.py
                     --group ${group} --module $<TARGET_FILE:pixbufloader_sunras>
                     --query-loaders ${GDK_PIXBUF_QUERY_LOADERS} --rasconv $<TARGET_FILE:rasconv>
                     --work ${CMAKE_CURRENT_BINARY_DIR}/gdkpixbuf-work
                     --interop-test ${CMAKE_CURRENT_SOURCE_DIR}/interop/interop_test.py --photo ${ras_gdk_photo})
    set_tests_properties(gdkpixbuf_${group} PROPERTIES TIMEOUT 300)
  endforeach()
endif()
