# The loader and the saver on the recording core: call sequences, failure
# clean-up, row layout, and saving then loading the same image.
ras_filter_test(test_loader test_loader.cpp)
ras_filter_test(test_saver test_saver.cpp)
ras_filter_test(test_save_load_roundtrip test_save_load_roundtrip.cpp)
