# Cross-compiles for Windows with Debian's mingw-w64 compilers (posix thread model), against
# the static libraries scripts/setup-windows builds:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DCORVALE_WIN_ARCH=x86_64 -DCORVALE_WIN_DEPS="$(scripts/setup-windows x86_64 | tail -1)"
#
# Programs link statically, C and C++ runtimes included, so they need no DLL beside them.

# Read a second time as the project's include (set at the end), once the Windows platform files
# have put import libraries (.dll.a) first in the search order: static archives come first
# instead, so find_library never hands a DLL's import library to a static link.
if(DEFINED CMAKE_FIND_LIBRARY_SUFFIXES AND DEFINED CORVALE_WIN_TRIPLE)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib .dll.a)
  return()
endif()

set(CORVALE_WIN_ARCH "x86_64" CACHE STRING "Windows target: x86_64 or i686")
set_property(CACHE CORVALE_WIN_ARCH PROPERTY STRINGS x86_64 i686)
set(CORVALE_WIN_DEPS "$ENV{CORVALE_WIN_DEPS}" CACHE PATH
    "Prefix of the Windows libraries (the path scripts/setup-windows prints)")
if(NOT CORVALE_WIN_ARCH MATCHES "^(x86_64|i686)$")
  message(FATAL_ERROR "CORVALE_WIN_ARCH is '${CORVALE_WIN_ARCH}'; use x86_64 or i686")
endif()
# try_compile projects read this file again; they get the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVALE_WIN_ARCH CORVALE_WIN_DEPS)

set(CORVALE_WIN_TRIPLE "${CORVALE_WIN_ARCH}-w64-mingw32")
set(CMAKE_SYSTEM_NAME Windows)
if(CORVALE_WIN_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
endif()

set(CMAKE_C_COMPILER "${CORVALE_WIN_TRIPLE}-gcc-posix")
set(CMAKE_CXX_COMPILER "${CORVALE_WIN_TRIPLE}-g++-posix")
set(CMAKE_RC_COMPILER "${CORVALE_WIN_TRIPLE}-windres")

# Libraries, headers and packages come from the prefix and the compiler's sysroot only, never
# from the build machine; programs (code generators, pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${CORVALE_WIN_DEPS}" "/usr/${CORVALE_WIN_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR}
    "${CORVALE_WIN_DEPS}/lib/pkgconfig:/usr/${CORVALE_WIN_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# The .pc files list their own dependencies under Libs.private; a static link needs them.
set(PKG_CONFIG_ARGN --static)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_FILE}")
