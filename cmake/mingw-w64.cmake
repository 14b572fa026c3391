# Cross-compiles the Windows build with MinGW-w64 (POSIX thread model, for std::thread) and runs what it
# builds under Wine: tests, test discovery and the test programs go through scripts/wine-run.sh.
# The runtime is linked statically, so the executables need no MinGW DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VTL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VTL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VTL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VTL_MINGW_TRIPLE}-windres)

# The libraries built for Windows by scripts/build-win-deps.sh (GoogleTest, bzip2, libzip, libsodium, a
# view of the JSON headers) live in VTL_WIN_DEPS, by default build-win-deps in the source folder; the
# MinGW sysroot holds zlib.
if(NOT VTL_WIN_DEPS)
  if(DEFINED ENV{VTL_WIN_DEPS})
    set(VTL_WIN_DEPS $ENV{VTL_WIN_DEPS})
  else()
    set(VTL_WIN_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-win-deps)
  endif()
endif()
get_filename_component(VTL_WIN_DEPS ${VTL_WIN_DEPS} ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/${VTL_MINGW_TRIPLE} ${VTL_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Prefer static archives, so that zlib and bzip2 end up inside the executables too.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
