# The Windows build: the library entry notification, a host that loads
# rasfilter.dll by name, and the PE export and import tables of what ships.
if(WIN32)
  ras_filter_test(test_dllmain windows/test_dllmain.cpp)

  # The Win32 back end of the real Orlancore.dll.
  add_executable(test_core_files_win32 windows/test_core_files_win32.cpp)
  target_link_libraries(test_core_files_win32 PRIVATE orlancore GTest::gtest GTest::gtest_main)
  ras_strict(test_core_files_win32)
  gtest_discover_tests(test_core_files_win32 DISCOVERY_TIMEOUT 120)

  # Loads the DLLs at run time, as the imaging toolkit does: nothing is linked.
  add_executable(test_dll_host windows/test_dll_host.cpp)
  target_link_libraries(test_dll_host PRIVATE ras_contract GTest::gtest GTest::gtest_main)
  add_dependencies(test_dll_host rasfilter orlancore)
  ras_strict(test_dll_host)
  gtest_discover_tests(test_dll_host DISCOVERY_TIMEOUT 120)

  if(CMAKE_OBJDUMP)
    set(ras_pe_files $<TARGET_FILE:rasfilter> $<TARGET_FILE:orlancore>)
    if(TARGET rasconv)
      list(APPEND ras_pe_files $<TARGET_FILE:rasconv>)
    endif()
    if(TARGET rashost)
      list(APPEND ras_pe_files $<TARGET_FILE:rashost>)
    endif()
    add_test(NAME pe_tables
             COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} "-DFILES=${ras_pe_files}"
                     -DRASHOST_HEADER=${PROJECT_SOURCE_DIR}/hostlib/rashost.h
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_pe_tables.cmake)
  endif()
endif()
