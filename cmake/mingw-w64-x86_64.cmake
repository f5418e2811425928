# Cross-build for 64-bit Windows with Debian's mingw-w64 (packages
# g++-mingw-w64-x86-64-posix and binutils-mingw-w64-x86-64; see
# scripts/setup-windows.sh). The posix thread model is required: GCC's win32
# model has no std::thread or std::mutex. Everything is linked statically, so
# the executables need only the system's own DLLs. Executables built here run
# on Linux through Wine (CMAKE_CROSSCOMPILING_EMULATOR), which is how the
# tests are discovered and run.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELSTORE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELSTORE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELSTORE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELSTORE_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${VELSTORE_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${VELSTORE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into every executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(VELSTORE_WINE NAMES wine wine64)
if(VELSTORE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELSTORE_WINE})
endif()
