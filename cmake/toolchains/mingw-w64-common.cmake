# Shared part of the mingw-w64 toolchain files: Debian's cross compilers of the posix thread
# model (std::thread and std::mutex need it), the target's own headers and libraries only, and
# wine to run the target's programs (tests, test discovery). Set QUORVEL_MINGW_TRIPLET before
# including this file.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QUORVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_TRIPLET}-windres)

# Libraries, headers and packages come from the target's tree only (never /usr/include's glibc
# headers); programs (python3, the shell scripts of the tests) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# scripts/wine-run starts the prefix's server detached before the first program, so that wine's
# background processes never hold the pipes of ninja or ctest open.
get_filename_component(_quorvel_source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_quorvel_source_dir}/scripts/wine-run")
