# Cross-compiles the Windows x64 DLLs and executables with Debian's mingw-w64
# toolchain and runs the results under Wine.
#   cmake --preset mingw && cmake --build --preset mingw && ctest --preset mingw
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RAS_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model: GCC 12's win32 model has no std::mutex or std::thread.
set(CMAKE_C_COMPILER ${RAS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RAS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RAS_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${RAS_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${RAS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread go inside every DLL and executable, so
# they need nothing beyond the system's own DLLs.  -static alone is not enough
# once a -Wl,-Bdynamic appears among the link options: the libraries the
# compiler driver appends after ours (among them -lpthread) would then bind to
# libwinpthread-1.dll.  A trailing -Bstatic after every library keeps them static;
# the system libraries are import libraries either way.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_C_STANDARD_LIBRARIES "-Wl,-Bstatic" CACHE STRING "Libraries linked by default with all C applications.")
set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,-Bstatic" CACHE STRING "Libraries linked by default with all C++ applications.")

# ctest and gtest_discover_tests run the .exe files under 64-bit Wine, in a
# prefix of the build's own, quietly and without any installer dialogs.  Wine
# turns UTF-16 file names into Unix names in the locale's character set: a
# UTF-8 locale lets every name through (in the C locale only ASCII would pass).
find_program(RAS_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine /usr/lib/x86_64-linux-gnu/wine NO_CACHE)
if(NOT RAS_WINE64)
  find_program(RAS_WINE64 NAMES wine NO_CACHE)
endif()
if(RAS_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env LC_ALL=C.UTF-8 WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEARCH=win64 WINEDEBUG=-all
          WINEDLLOVERRIDES=mscoree,mshtml= ${RAS_WINE64})
endif()
