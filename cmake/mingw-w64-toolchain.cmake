# Cross build for 64-bit Windows with Debian's mingw-w64, tests run under Wine.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-toolchain.cmake \
#         -DNORVA_WINDEPS_PREFIX=<prefix printed by scripts/build-windows-deps> ...
#
# NORVA_WINDEPS_PREFIX may also come from the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_norva_triple x86_64-w64-mingw32)
# The -posix compilers: the default win32 thread model has no std::thread,
# std::mutex or std::jthread in GCC 12.
set(CMAKE_C_COMPILER ${_norva_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_norva_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_norva_triple}-windres)

set(NORVA_WINDEPS_PREFIX "$ENV{NORVA_WINDEPS_PREFIX}" CACHE PATH
    "Prefix with the Windows libraries built by scripts/build-windows-deps")
# try_compile projects read this file again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORVA_WINDEPS_PREFIX)

# Every search is re-rooted under these, so the prefix must be listed here
# (CMAKE_PREFIX_PATH alone does not reach it).
set(CMAKE_FIND_ROOT_PATH ${NORVA_WINDEPS_PREFIX} /usr/${_norva_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static: the programs must not need libstdc++, libgcc_s,
# libwinpthread or zlib1 DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
# FindZLIB would otherwise pick the import library libz.dll.a.
set(ZLIB_USE_STATIC_LIBS ON)
set(ZLIB_LIBRARY /usr/${_norva_triple}/lib/libz.a CACHE FILEPATH "Static zlib")
set(ZLIB_INCLUDE_DIR /usr/${_norva_triple}/include CACHE PATH "zlib headers")

# add_test, gtest_discover_tests and try_run start the .exe files through
# Wine. Debian 12's `wine` runs 64-bit programs with wine64 when no wine32 is
# installed. Pass -DCMAKE_CROSSCOMPILING_EMULATOR= to build without Wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(NORVA_WINE_PROGRAM wine)
  if(NORVA_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${NORVA_WINE_PROGRAM})
  endif()
endif()

unset(_norva_triple)
