# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain (the
# posix thread model, so std::thread and std::mutex work). The libraries come
# from the dependency cache that scripts/windows-deps fills; programs built here
# run through Wine, so CTest runs the tests with it.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# KESTROVA_WIN_CACHE (environment or -D) names the cache folder; it defaults to
# $HOME/.cache/kestrova-win, and its prefix/ holds the cross-built libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KESTROVA_WIN_CACHE)
  if(DEFINED ENV{KESTROVA_WIN_CACHE})
    set(KESTROVA_WIN_CACHE "$ENV{KESTROVA_WIN_CACHE}")
  else()
    set(KESTROVA_WIN_CACHE "$ENV{HOME}/.cache/kestrova-win")
  endif()
endif()
set(KESTROVA_WIN_PREFIX "${KESTROVA_WIN_CACHE}/prefix")
# try_compile projects read this file again; hand the folder on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTROVA_WIN_CACHE)

# Libraries and headers only from the cache and the toolchain's own sysroot
# (zlib comes from Debian's libz-mingw-w64-dev there); programs from the host.
set(CMAKE_FIND_ROOT_PATH "${KESTROVA_WIN_PREFIX}" /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first: the executable carries every library it needs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib)

# One self-contained executable: no libstdc++/libgcc/winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Run the cross-built programs (the tests, their discovery) under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
