# cmake --install into a fresh prefix, moved elsewhere, and every front end run
# from there (tests/install/checks/, one script a front end).
if(NOT WIN32)
  set(ras_install_cflags "")
  set(ras_install_libs "")
  if(RAS_SANITIZERS_IN_USE)
    # The library is C++: a C program needs the sanitizer runtimes' C++ half.
    set(ras_install_cflags "-fsanitize=${RAS_SANITIZERS_IN_USE}")
    if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
      string(APPEND ras_install_cflags " -fsanitize-link-c++-runtime")
      set(ras_install_libs "-lstdc++")
    endif()
  endif()
  add_test(NAME install
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.sh ${PROJECT_BINARY_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/install-work ${CMAKE_C_COMPILER} "${ras_install_cflags}" "${ras_install_libs}")
  set_tests_properties(install PROPERTIES TIMEOUT 600)
endif()
