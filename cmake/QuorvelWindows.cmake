# Windows builds (mingw-w64, cmake/toolchains/): DLL names, import libraries, the compiler's
# runtime DLLs, and one folder for every program and DLL. Included by the root CMakeLists.txt
# when WIN32.

# Every program and DLL of the build lands in bin/: Windows looks for a program's DLLs in the
# program's own folder, so the tests (and their discovery at build time) run without a PATH.
# Import libraries go to lib/.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

# The DLLs of the compiler's runtime that the library, the tool and hosts built with the same
# compiler load: libstdc++, libgcc (the DWARF-2 unwinder on x86, SEH on x64) and winpthreads.
# Everything links them dynamically, so that one C++ runtime serves the library and a mingw host
# that uses the C++ API: exceptions thrown in the DLL are caught in the host (a static libgcc
# on x86 gives each module an unwinder of its own, and an exception across the boundary ends the
# program), and objects made on one side are freed on the other.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUORVEL_LIBGCC_DLL libgcc_s_seh-1.dll)
else()
  set(QUORVEL_LIBGCC_DLL libgcc_s_dw2-1.dll)
endif()
set(QUORVEL_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll ${QUORVEL_LIBGCC_DLL} libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${dll} not found by ${CMAKE_CXX_COMPILER}")
  endif()
  get_filename_component(path "${path}" REALPATH)
  list(APPEND QUORVEL_RUNTIME_DLLS ${path})
endforeach()
file(COPY ${QUORVEL_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
add_link_options(-shared-libgcc)

# Windows' own headers: Windows 7 and later (GetTickCount64, GetDynamicTimeZoneInformation);
# no min and max macros. mingw-w64's <time.h> gives localtime_r over msvcrt's localtime_s, which,
# as the C runtime of the original platform, has no local time before 1970 (the value is then
# "not convertible", as for any other time localtime refuses).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN
  _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

# A library target of quorvel_add_library on Windows: Quorvel32.dll and Quorvel32Legacy.dll,
# their import libraries libQuorvel32.dll.a and libQuorvel32Legacy.dll.a (for mingw's -l), and
# a module-definition file Quorvel32.def beside each, from which MSVC's `lib /def:` makes a .lib.
# Symbol versions do not exist on Windows and are not needed: each import names its DLL, so a
# host of one build and a plug-in of the other in one process each reach their own.
function(quorvel_windows_library target)
  set_target_properties(${target} PROPERTIES PREFIX "")
  set(def ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${target}.def)
  target_link_options(${target} PRIVATE -Wl,--output-def,${def} -Wl,--no-undefined)
  # CommandLineToArgvW (ProgramServices).
  target_link_libraries(${target} PRIVATE shell32)
  set_property(TARGET ${target} APPEND PROPERTY QUORVEL_DEF_FILE ${def})
endfunction()
