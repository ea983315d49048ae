# The reference host and rasconv: unit tests of the host library over the real
# filter and core library, rasconv run as a process, and interoperability with
# the peer programs (netpbm, ImageMagick, Pillow) run as black boxes.
add_executable(refhost_tests
  refhost/decode_test.cpp
  refhost/encode_prepare_test.cpp
  refhost/encode_test.cpp
  refhost/pixel_expand_test.cpp
  refhost/pnm_read_test.cpp
  refhost/rasconv_cli_test.cpp
  refhost/result_messages_test.cpp)
target_link_libraries(refhost_tests PRIVATE refhost GTest::gtest GTest::gtest_main)
target_include_directories(refhost_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/refhost)
target_compile_definitions(refhost_tests PRIVATE
  RAS_FILTER_PATH="$<TARGET_FILE:rasfilter>"
  RASCONV_PATH="$<TARGET_FILE:rasconv>")
add_dependencies(refhost_tests rasconv rasfilter)
ras_strict(refhost_tests)
gtest_discover_tests(refhost_tests DISCOVERY_TIMEOUT 120)
