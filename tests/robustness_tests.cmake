# Robustness: every failing core call in turn, loads and saves on many threads
# through the shared libraries, and the fuzzers' regression files replayed.

ras_filter_test(test_fault_sweep ${CMAKE_CURRENT_SOURCE_DIR}/test_fault_sweep.cpp)

# The shared libraries hosts load, on real files.
find_package(Threads REQUIRED)
add_executable(test_concurrency ${CMAKE_CURRENT_SOURCE_DIR}/test_concurrency.cpp)
target_link_libraries(test_concurrency PRIVATE rasfilter orlancore Threads::Threads GTest::gtest GTest::gtest_main)
ras_strict(test_concurrency)
gtest_discover_tests(test_concurrency DISCOVERY_TIMEOUT 120)

# What the fuzzers found, replayed through their own targets on every run.
set(fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
ras_filter_test(test_fuzz_regressions ${CMAKE_CURRENT_SOURCE_DIR}/test_fuzz_regressions.cpp
                ${fuzz_dir}/target_load.cpp ${fuzz_dir}/target_save.cpp ${fuzz_dir}/target_codec.cpp
                ${fuzz_dir}/fuzz_check.cpp)
target_include_directories(test_fuzz_regressions PRIVATE ${fuzz_dir})
target_compile_definitions(test_fuzz_regressions PRIVATE RAS_REGRESSION_DIR="${fuzz_dir}/regressions")
