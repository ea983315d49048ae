# Robustness: every failing core call in turn, every prefix of a valid file,
# loads and saves on many threads through the shared libraries, and the
# fuzzers' regression files replayed.

ras_filter_test(test_fault_sweep test_fault_sweep.cpp)
ras_filter_test(test_prefix_sweep test_prefix_sweep.cpp)

# The shared libraries hosts load, on real files.
find_package(Threads REQUIRED)
add_executable(test_concurrency test_concurrency.cpp)
target_link_libraries(test_concurrency PRIVATE rasfilter orlancore Threads::Threads GTest::gtest GTest::gtest_main)
ras_strict(test_concurrency)
gtest_discover_tests(test_concurrency DISCOVERY_TIMEOUT 120)

# What the fuzzers found, replayed through their own targets on every run.
add_executable(test_fuzz_regressions test_fuzz_regressions.cpp)
ras_link_on_recording_core(test_fuzz_regressions rasfilter_static ras_fuzz_targets)
target_link_libraries(test_fuzz_regressions PRIVATE GTest::gtest GTest::gtest_main)
target_compile_definitions(test_fuzz_regressions PRIVATE RAS_REGRESSION_DIR="${PROJECT_SOURCE_DIR}/fuzz/regressions")
ras_strict(test_fuzz_regressions)
gtest_discover_tests(test_fuzz_regressions DISCOVERY_TIMEOUT 120)
