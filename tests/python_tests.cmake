# The rasfilter Python package, under Debian's own python3 (python3-numpy,
# python3-pil, python3-pytest): one test a file of tests/python, against the
# host library and rasconv of this build.  pytest's exit status 5 (no tests
# collected) fails like any other.
if(NOT WIN32 AND NOT RAS_SANITIZERS_IN_USE MATCHES "thread")
  find_program(RAS_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT RAS_DEBIAN_PYTHON)
    find_program(RAS_DEBIAN_PYTHON python3 REQUIRED)
  endif()
  set(ras_python_env "RASCONV=$<TARGET_FILE:rasconv>" "RASFILTER_LIBRARY_PATH=$<TARGET_FILE_DIR:rashost>"
      "PYTHONDONTWRITEBYTECODE=1")
  # A sanitized host library carries its checks into the interpreter, which
  # is built without them.
  ras_sanitizer_preload(ras_python_preload)
  list(APPEND ras_python_env ${ras_python_preload})
  file(GLOB ras_python_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/python/test_*.py)
  foreach(test_file IN LISTS ras_python_tests)
    get_filename_component(name ${test_file} NAME_WE)
    add_test(NAME python_${name}
             COMMAND ${RAS_DEBIAN_PYTHON} -m pytest -q -p no:cacheprovider ${test_file})
    set_tests_properties(python_${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${ras_python_env}")
  endforeach()
endif()
