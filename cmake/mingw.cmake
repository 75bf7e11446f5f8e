# Cross build for Windows with Debian's mingw-w64 compilers, for the
# processor VEX_MINGW_ARCH (i686 or x86_64) that mingw-i686.cmake and
# mingw-x86_64.cmake set; the tests run under Wine. The posix thread model is
# the one that gives std::mutex and std::thread. Everything is linked
# statically, so no runtime DLL of the compiler has to sit beside the
# programs.
#
# VEX_WIN32_DEPS: the prefix of the libraries cross-built for the target
#   (include/, lib/, lib/pkgconfig/), as cmake/win32-deps.sh makes it;
#   default <build>/deps.
# VEX_WINEPREFIX: the Wine prefix the tests run in; default <build>/wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VEX_MINGW_ARCH})
set(vex_mingw_triple ${VEX_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${vex_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${vex_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${vex_mingw_triple}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# The checks CMake compiles for itself read the toolchain again; they need
# the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEX_WIN32_DEPS VEX_WINEPREFIX)
if(NOT VEX_WIN32_DEPS)
  set(VEX_WIN32_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Prefix of the cross-built dependencies")
endif()
if(NOT VEX_WINEPREFIX)
  set(VEX_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix the tests run in")
endif()

# Libraries, headers and packages come from the compiler's own tree and the
# prefix only, never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${vex_mingw_triple} "${VEX_WIN32_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${VEX_WIN32_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs, and the listing of their cases at build time, run in the
# build's own Wine prefix, never in one under the user's home. Debian's wine
# starts the 64-bit loader for a 64-bit program.
set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPREFIX=${VEX_WINEPREFIX}" WINEDEBUG=-all wine)
