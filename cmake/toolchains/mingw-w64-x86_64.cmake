# 64-bit Windows (x86-64) with Debian's g++-mingw-w64-x86-64-posix. See mingw-w64-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORVEL_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
