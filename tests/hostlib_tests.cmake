# The host library's own parts: pixel expansion, colour order, encode planning
# and result messages.
add_executable(hostlib_tests
  hostlib/colour_swaps_test.cpp
  hostlib/encode_prepare_test.cpp
  hostlib/pixel_expand_test.cpp
  hostlib/result_messages_test.cpp)
target_link_libraries(hostlib_tests PRIVATE hostlib GTest::gtest GTest::gtest_main)
ras_strict(hostlib_tests)
gtest_discover_tests(hostlib_tests DISCOVERY_TIMEOUT 120)
