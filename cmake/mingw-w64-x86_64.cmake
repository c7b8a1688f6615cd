# Cross-compiling Dornis for 64-bit Windows on Debian with MinGW-w64 GCC,
# the posix-threads variant (the win32 variant has no std::thread). The
# executables link their runtime statically, so they need only Windows' own
# DLLs, and tests run under wine.
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DDORNIS_WINDOWS_DEPS=<where the Windows dependencies are installed>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DORNIS_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DORNIS_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DORNIS_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${DORNIS_MINGW}-windres)

# Libraries and headers come from MinGW's own tree and from the prefix the
# dependencies were built into, never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${DORNIS_MINGW} ${DORNIS_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# windows.h without the parts Dornis never uses; among them winspool.h, whose
# SetPort macro would rename a member of the MySQL connection.
set(CMAKE_C_FLAGS_INIT "-DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-DWIN32_LEAN_AND_MEAN -DNOMINMAX")

# Test executables and gtest's case discovery run under wine.
find_program(DORNIS_WINE wine)
if(DORNIS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DORNIS_WINE})
endif()
