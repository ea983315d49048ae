# The host library's own parts: pixel expansion, colour order, encode planning,
# result messages and the filter's default search; and its C API.
add_executable(hostlib_tests
  hostlib/colour_map_test.cpp
  hostlib/colour_swaps_test.cpp
  hostlib/encode_prepare_test.cpp
  hostlib/filter_search_test.cpp
  hostlib/map_palette_test.cpp
  hostlib/output_file_test.cpp
  hostlib/pixel_expand_test.cpp
  hostlib/quantize_test.cpp
  hostlib/raster_check_test.cpp
  hostlib/raster_source_test.cpp
  hostlib/result_messages_test.cpp
  hostlib/temporary_files_test.cpp)
target_link_libraries(hostlib_tests PRIVATE hostlib GTest::gtest GTest::gtest_main)
# The search tests find the filter beside them.
add_dependencies(hostlib_tests rasfilter)
ras_strict(hostlib_tests)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 with -fsanitize=address reports std::function members inside
  # std::regex's inlined compiler as maybe uninitialised; they are not.
  set_source_files_properties(hostlib/temporary_files_test.cpp PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)
endif()
gtest_discover_tests(hostlib_tests DISCOVERY_TIMEOUT 120)

# A C program on the C API, as the C front ends use it: test NAME runs
# NAME_test (from SOURCE, with ARGN) in a folder of its own, made fresh by a
# setup test.
function(ras_c_api_test name source)
  add_executable(${name}_test ${source})
  target_link_libraries(${name}_test PRIVATE rashost)
  # Under the sanitizers their runtime's C++ half is needed, which only the
  # C++ driver links.
  set_target_properties(${name}_test PROPERTIES LINKER_LANGUAGE CXX)
  ras_strict(${name}_test)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-work)
  add_test(NAME ${name}_setup COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  set_tests_properties(${name}_setup PROPERTIES FIXTURES_SETUP ${name}_work)
  add_test(NAME ${name} COMMAND ${name}_test ${ARGN} WORKING_DIRECTORY ${work})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name}_work)
endfunction()

# The C API from a C11 program, threads and all.
ras_c_api_test(rashost_c hostlib/rashost_c_test.c)
# Raster sources and coded failures through the C API.
ras_c_api_test(rashost_source hostlib/rashost_source_test.c)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(rashost_c_test PRIVATE Threads::Threads)
  target_link_libraries(rashost_source_test PRIVATE Threads::Threads)
endif()
# The saves that write indices and their map, and alpha, as given, checked
# byte for byte against files written out by hand.
ras_c_api_test(rashost_save_as_given hostlib/rashost_save_as_given_test.c)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_test(NAME check_rashost_exports
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/hostlib/check_rashost_exports.sh $<TARGET_FILE:rashost>)
endif()

# How many times a probe and a load have the filter load a file, counted by a
# filter library that hands every call to the real one.  It names the real
# filter by its build path, which only a native build can open.
if(NOT WIN32)
  add_library(rasfilter_counting SHARED hostlib/counting_filter.c)
  target_link_libraries(rasfilter_counting PRIVATE ras_contract ${CMAKE_DL_LIBS})
  target_compile_definitions(rasfilter_counting PRIVATE RASFILTER_BUILD
                             RAS_REAL_FILTER="$<TARGET_FILE:rasfilter>")
  set_target_properties(rasfilter_counting PROPERTIES C_VISIBILITY_PRESET hidden)
  add_dependencies(rasfilter_counting rasfilter)
  ras_strict(rasfilter_counting)
  ras_c_api_test(rashost_load_count hostlib/rashost_load_count_test.c $<TARGET_FILE:rasfilter_counting>)
  target_link_libraries(rashost_load_count_test PRIVATE ${CMAKE_DL_LIBS})
endif()
