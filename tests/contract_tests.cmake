# The plug-in boundary, the probe, the format rules and the byte-run codec on
# the recording core; the real core library on its own; the contract headers
# as C; and the filter library's dynamic symbol table.

ras_filter_test(test_contract test_contract.cpp)
ras_filter_test(test_probe test_probe.cpp)
ras_filter_test(test_format test_format.cpp)
ras_filter_test(test_codec test_codec.cpp)

# The real Orlancore, linked as the shared library hosts load.
add_executable(test_core_library test_core_library.cpp)
target_link_libraries(test_core_library PRIVATE orlancore GTest::gtest GTest::gtest_main)
ras_strict(test_core_library)
# The sanitizer allocator aborts on sizes it cannot grant unless told to
# return null, which is what the core library relies on from malloc.
gtest_discover_tests(test_core_library DISCOVERY_TIMEOUT 120
                     PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1")

# Each of the core library's fill paths on its own, whatever this processor
# would pick.
add_executable(test_core_fill test_core_fill.cpp $<TARGET_OBJECTS:orlancore_fill>)
target_link_libraries(test_core_fill PRIVATE ras_contract GTest::gtest GTest::gtest_main)
target_include_directories(test_core_fill PRIVATE ${PROJECT_SOURCE_DIR}/core)
ras_strict(test_core_fill)
gtest_discover_tests(test_core_fill DISCOVERY_TIMEOUT 120)

# The host headers compiled as C11, linked against the filter and core library.
add_executable(contract_c contract_c.c)
target_link_libraries(contract_c PRIVATE rasfilter orlancore)
# The libraries are C++: under the sanitizers their runtime's C++ half is
# needed, which only the C++ driver links.
set_target_properties(contract_c PROPERTIES LINKER_LANGUAGE CXX)
ras_strict(contract_c)
add_test(NAME contract_c COMMAND contract_c)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_test(NAME check_exports
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh $<TARGET_FILE:rasfilter>)
endif()
