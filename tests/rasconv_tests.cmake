# rasconv: unit tests of its commands over the real filter and core library,
# rasconv run as a process, and interoperability with
# the peer programs (netpbm, ImageMagick, Pillow) run as black boxes.
add_executable(rasconv_tests
  rasconv/changed_input_test.cpp
  rasconv/check_info_test.cpp
  rasconv/claimed_size_test.cpp
  rasconv/colour_map_keep_test.cpp
  rasconv/decode_test.cpp
  rasconv/encode_test.cpp
  rasconv/file_safety_test.cpp
  rasconv/formats_test.cpp
  rasconv/hostile_input_test.cpp
  rasconv/jpeg_scan_test.cpp
  rasconv/memory_budget_test.cpp
  rasconv/options_test.cpp
  rasconv/pad_alpha_test.cpp
  rasconv/pnm_read_test.cpp
  rasconv/rasconv_cli_test.cpp
  rasconv/stop_signals_test.cpp
  rasconv/truncation_test.cpp)
target_link_libraries(rasconv_tests PRIVATE rasconv_lib GTest::gtest GTest::gtest_main)
# The raster file builder of the support library is header-only: these tests
# take it without linking the recording core.
target_include_directories(rasconv_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/rasconv ${CMAKE_CURRENT_SOURCE_DIR}/support)
# The tests run rasconv and load the filter from their own folder.
add_dependencies(rasconv_tests rasconv rasfilter)
ras_strict(rasconv_tests)
gtest_discover_tests(rasconv_tests DISCOVERY_TIMEOUT 120)

# Interoperability: the peers are Linux programs, run as black boxes.  A peer
# that is not installed makes its test skip (exit 77); scripts/setup installs
# them all.
if(NOT WIN32)
  # Debian's own interpreter: python3-pil is installed for it.
  find_program(RAS_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT RAS_DEBIAN_PYTHON)
    find_program(RAS_DEBIAN_PYTHON python3 REQUIRED)
  endif()
  # A real photograph, when scripts/bench-data has fetched one.
  set(ras_interop_photo ${RAS_BENCH_DATA_DIR}/skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png)
  # The man page and the completion against --help.
  add_test(NAME rasconv_install_pieces
           COMMAND ${RAS_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/rasconv/install_pieces_test.py
                   $<TARGET_FILE:rasconv> ${PROJECT_SOURCE_DIR}/rasconv/rasconv.1
                   ${PROJECT_SOURCE_DIR}/rasconv/rasconv.bash)
  # Every example command of the README and the user guide, from a fresh folder.
  add_test(NAME docs_examples
           COMMAND ${RAS_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/docs/examples_test.py $<TARGET_FILE:rasconv>
                   ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/rasconv.md)
  set_tests_properties(docs_examples PROPERTIES SKIP_RETURN_CODE 77)
  foreach(peer netpbm imagemagick pillow)
    add_test(NAME interop_${peer}
             COMMAND ${RAS_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/interop/interop_test.py
                     --rasconv $<TARGET_FILE:rasconv> --peer ${peer}
                     --work ${CMAKE_CURRENT_BINARY_DIR}/interop-work --photo ${ras_interop_photo})
    set_tests_properties(interop_${peer} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
  # PNG output, compressed in segments on several threads, read back by zlib,
  # Pillow and libpng.
  add_test(NAME png_output
           COMMAND ${RAS_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/rasconv/png_output_test.py
                   $<TARGET_FILE:rasconv> ${CMAKE_CURRENT_BINARY_DIR}/png-output-work)
  set_tests_properties(png_output PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  # Colour reduction against pnmquant on one photograph: quality in dB, not
  # time (the script's timings are for bench/quantize_quality.py alone).
  add_test(NAME quantize_quality
           COMMAND ${RAS_DEBIAN_PYTHON} ${PROJECT_SOURCE_DIR}/bench/quantize_quality.py --check --only astronaut
                   --runs 1 --rasconv $<TARGET_FILE:rasconv>
                   --photos ${RAS_BENCH_DATA_DIR}/skimage/usr/lib/python3/dist-packages/skimage/data)
  set_tests_properties(quantize_quality PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
