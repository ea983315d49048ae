# The loader and the saver on the recording core: call sequences, failure
# clean-up, row layout, and saving then loading the same image.
add_library(raster_fixture STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/raster_fixture.cpp)
target_link_libraries(raster_fixture PUBLIC recording_core rasfilter_static)
ras_strict(raster_fixture)

ras_filter_test(test_loader ${CMAKE_CURRENT_SOURCE_DIR}/test_loader.cpp)
target_link_libraries(test_loader PRIVATE raster_fixture)

ras_filter_test(test_saver ${CMAKE_CURRENT_SOURCE_DIR}/test_saver.cpp)
target_link_libraries(test_saver PRIVATE raster_fixture)

ras_filter_test(test_save_load_roundtrip ${CMAKE_CURRENT_SOURCE_DIR}/test_save_load_roundtrip.cpp)
target_link_libraries(test_save_load_roundtrip PRIVATE raster_fixture)
