# Cross-builds the Qt-free core and its tests for 64-bit Windows with Debian's MinGW-w64 (posix
# thread model: the win32 one lacks std::thread and std::mutex, which GoogleTest needs). The tests
# run under Wine. Use with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DMIDITRONKEL_UI=OFF.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry the C++ runtime and winpthreads inside, so they run without MinGW's DLLs on the
# path (under Wine as on a Windows machine).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(MIDITRONKEL_WINE NAMES wine64 wine)
if(MIDITRONKEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MIDITRONKEL_WINE})
endif()
