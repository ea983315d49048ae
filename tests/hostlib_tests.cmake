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

# The C API from a C11 program, as the C front ends use it, in a fresh folder.
add_executable(rashost_c_test hostlib/rashost_c_test.c)
target_link_libraries(rashost_c_test PRIVATE rashost)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(rashost_c_test PRIVATE Threads::Threads)
endif()
# Under the sanitizers their runtime's C++ half is needed, which only the C++
# driver links.
set_target_properties(rashost_c_test PROPERTIES LINKER_LANGUAGE CXX)
ras_strict(rashost_c_test)
set(ras_rashost_work ${CMAKE_CURRENT_BINARY_DIR}/rashost-c-work)
add_test(NAME rashost_c_setup COMMAND ${CMAKE_COMMAND} -E make_directory ${ras_rashost_work})
set_tests_properties(rashost_c_setup PROPERTIES FIXTURES_SETUP rashost_c_work)
add_test(NAME rashost_c COMMAND rashost_c_test WORKING_DIRECTORY ${ras_rashost_work})
set_tests_properties(rashost_c PROPERTIES FIXTURES_REQUIRED rashost_c_work)

# Raster sources and coded failures through the C API.
add_executable(rashost_source_test hostlib/rashost_source_test.c)
target_link_libraries(rashost_source_test PRIVATE rashost)
if(NOT WIN32)
  target_link_libraries(rashost_source_test PRIVATE Threads::Threads)
endif()
set_target_properties(rashost_source_test PROPERTIES LINKER_LANGUAGE CXX)
ras_strict(rashost_source_test)
set(ras_source_work ${CMAKE_CURRENT_BINARY_DIR}/rashost-source-work)
add_test(NAME rashost_source_setup COMMAND ${CMAKE_COMMAND} -E make_directory ${ras_source_work})
set_tests_properties(rashost_source_setup PROPERTIES FIXTURES_SETUP rashost_source_work)
add_test(NAME rashost_source COMMAND rashost_source_test WORKING_DIRECTORY ${ras_source_work})
set_tests_properties(rashost_source PROPERTIES FIXTURES_REQUIRED rashost_source_work)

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
  add_executable(rashost_load_count_test hostlib/rashost_load_count_test.c)
  target_link_libraries(rashost_load_count_test PRIVATE rashost ${CMAKE_DL_LIBS})
  set_target_properties(rashost_load_count_test PROPERTIES LINKER_LANGUAGE CXX)
  ras_strict(rashost_load_count_test)
  set(ras_load_count_work ${CMAKE_CURRENT_BINARY_DIR}/rashost-load-count-work)
  add_test(NAME rashost_load_count_setup COMMAND ${CMAKE_COMMAND} -E make_directory ${ras_load_count_work})
  set_tests_properties(rashost_load_count_setup PROPERTIES FIXTURES_SETUP rashost_load_count_work)
  add_test(NAME rashost_load_count COMMAND rashost_load_count_test $<TARGET_FILE:rasfilter_counting>
           WORKING_DIRECTORY ${ras_load_count_work})
  set_tests_properties(rashost_load_count PROPERTIES FIXTURES_REQUIRED rashost_load_count_work)
endif()

# The saves that write indices and their map, and alpha, as given, checked
# byte for byte against files written out by hand.
add_executable(rashost_save_as_given_test hostlib/rashost_save_as_given_test.c)
target_link_libraries(rashost_save_as_given_test PRIVATE rashost)
set_target_properties(rashost_save_as_given_test PROPERTIES LINKER_LANGUAGE CXX)
ras_strict(rashost_save_as_given_test)
set(ras_save_as_given_work ${CMAKE_CURRENT_BINARY_DIR}/rashost-save-as-given-work)
add_test(NAME rashost_save_as_given_setup COMMAND ${CMAKE_COMMAND} -E make_directory ${ras_save_as_given_work})
set_tests_properties(rashost_save_as_given_setup PROPERTIES FIXTURES_SETUP rashost_save_as_given_work)
add_test(NAME rashost_save_as_given COMMAND rashost_save_as_given_test WORKING_DIRECTORY ${ras_save_as_given_work})
set_tests_properties(rashost_save_as_given PROPERTIES FIXTURES_REQUIRED rashost_save_as_given_work)
