# Shared part of the MinGW-w64 toolchain files. The including file sets
# BRIVEL_MINGW_TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

# The posix-thread flavour of the compiler: std::thread and std::mutex need it.
set(CMAKE_C_COMPILER ${BRIVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRIVEL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRIVEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib links statically into each program; libgcrypt and libgpg-error stay the
# DLLs Debian ships (LGPL) and are copied beside the programs.
set(ZLIB_INCLUDE_DIR /usr/${BRIVEL_MINGW_TRIPLE}/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/${BRIVEL_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "")
# Header-only libraries (nlohmann/json, CLI11) come from the build machine's
# packages; brivel.cmake links their folders in without putting the host's
# /usr/include on the cross compiler's path.
set(BRIVEL_HOST_HEADERS nlohmann CLI)

# Tests run under Wine, each with a private prefix under the build folder.
get_filename_component(_brivel_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_brivel_root}/scripts/wine;--prefix;${CMAKE_BINARY_DIR}/wineprefix")
