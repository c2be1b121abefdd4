# 32-bit Windows (x86) with Debian's g++-mingw-w64-i686-posix. See mingw-w64-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUORVEL_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
