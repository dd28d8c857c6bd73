# Cross-compiles for Windows x86-64 with Debian's mingw-w64 (posix threads,
# so that std::thread and std::mutex work). Programs run under wine64.
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DCMAKE_PREFIX_PATH="<openssl>;<sqlite>;<curl>"
#
# scripts/build-windows builds the three dependencies and passes them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUV_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QUV_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUV_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(QUV_MINGW_OBJDUMP ${QUV_MINGW_TRIPLET}-objdump CACHE FILEPATH
    "objdump that reads PE import and export tables")

# Libraries and headers come from the MinGW sysroot and the prefixes given in
# CMAKE_PREFIX_PATH, never from the host; programs (node, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The dependency prefixes are outside the sysroot; let them count as roots.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})

# No MinGW runtime DLL is shipped: libgcc, libstdc++ and winpthreads are
# linked statically into every program and DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")

# The host's pkg-config files must not leak into this build.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QUV_MINGW_TRIPLET}/lib/pkgconfig)

# Tests run under wine64 (the 64-bit loader itself, not the wine wrapper
# script, which asks for wine32), with Wine's own diagnostics off and a UTF-8
# locale whatever the caller's: Wine maps file names, arguments and
# environment values between Unix and Windows through the Unix locale, and
# in the C locale no non-ASCII name gets through. An empty QUV_WINEPREFIX
# keeps Wine's default prefix (~/.wine, or $WINEPREFIX).
find_program(QUV_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine
             NO_CMAKE_FIND_ROOT_PATH)
set(QUV_WINEPREFIX "" CACHE PATH "Wine prefix for the tests (empty: Wine's default)")
if(QUV_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all LC_ALL=C.UTF-8)
  if(QUV_WINEPREFIX)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR "WINEPREFIX=${QUV_WINEPREFIX}")
  endif()
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR "${QUV_WINE64}")
endif()
