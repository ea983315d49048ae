# cmake --install into a fresh prefix, moved elsewhere, and every front end run
# from there (tests/install/checks/, one script a front end).
if(NOT WIN32)
  set(ras_install_cflags "")
  if(RAS_SANITIZE)
    set(ras_install_cflags "-fsanitize=${RAS_SANITIZE}")
  endif()
  add_test(NAME install
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.sh ${PROJECT_BINARY_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/install-work ${CMAKE_C_COMPILER} "${ras_install_cflags}")
  set_tests_properties(install PROPERTIES TIMEOUT 600)
endif()
