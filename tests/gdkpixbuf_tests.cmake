# The gdk-pixbuf loader module, run by gdk-pixbuf itself: python3-gi's
# GdkPixbuf and gdk-pixbuf-thumbnailer over a loaders.cache that names only
# the built module, every pixel compared with rasconv's.
if(TARGET pixbufloader_sunras)
  find_program(RAS_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  set(ras_gdk_photo ${PROJECT_SOURCE_DIR}/build/bench-data/skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png)
  # A sanitized module carries its checks into gdk-pixbuf's programs, which
  # are built without them (the test passes the preload on only to them, not
  # to rasconv, which has its own runtime).
  ras_sanitizer_preload(ras_gdk_env)
  add_executable(loader_c_test gdkpixbuf/loader_c_test.c)
  target_link_libraries(loader_c_test PRIVATE PkgConfig::GDK_PIXBUF)
  # The module it loads needs the C++ half of a sanitizer's runtime, which
  # only the C++ driver links.
  set_target_properties(loader_c_test PROPERTIES LINKER_LANGUAGE CXX)
  ras_strict(loader_c_test)
  foreach(group variants save hostile corpus native)
    add_test(NAME gdkpixbuf_${group}
             COMMAND ${RAS_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/gdkpixbuf/gdkpixbuf_test.py
                     --group ${group} --module $<TARGET_FILE:pixbufloader_sunras>
                     --query-loaders ${GDK_PIXBUF_QUERY_LOADERS} --rasconv $<TARGET_FILE:rasconv>
                     --work ${CMAKE_CURRENT_BINARY_DIR}/gdkpixbuf-work
                     --interop-test ${CMAKE_CURRENT_SOURCE_DIR}/interop/interop_test.py --photo ${ras_gdk_photo}
                     --c-test $<TARGET_FILE:loader_c_test>)
    set_tests_properties(gdkpixbuf_${group} PROPERTIES TIMEOUT 300 ENVIRONMENT "${ras_gdk_env}")
  endforeach()
  # The image viewer on a virtual X server, with the built module.  Not under
  # the sanitizers: the others have run the module in gdk-pixbuf's programs
  # there, and eog would need the runtime preloaded through its private
  # environment.
  if(NOT RAS_SANITIZERS_IN_USE)
    add_test(NAME gdkpixbuf_eog
             COMMAND ${RAS_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/gdkpixbuf/gdkpixbuf_test.py
                     --group eog --module $<TARGET_FILE:pixbufloader_sunras>
                     --query-loaders ${GDK_PIXBUF_QUERY_LOADERS} --rasconv $<TARGET_FILE:rasconv>
                     --work ${CMAKE_CURRENT_BINARY_DIR}/gdkpixbuf-work
                     --screenshot ${PROJECT_SOURCE_DIR}/scripts/screenshot-eog --build ${PROJECT_BINARY_DIR})
    set_tests_properties(gdkpixbuf_eog PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endif()
endif()
