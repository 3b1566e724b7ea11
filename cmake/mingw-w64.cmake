# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, for
# std::thread and std::mutex), programs linked statically so that they need no DLL beside them:
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# Tests run under wine (CMAKE_CROSSCOMPILING_EMULATOR). The libraries that Debian does not ship
# for MinGW come from the folder that scripts/windows-deps fills (CHENGYI_WINDOWS_DEPS, by
# default ${XDG_CACHE_HOME:-$HOME/.cache}/chengyi/windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT DEFINED CHENGYI_WINDOWS_DEPS)
  if(DEFINED ENV{CHENGYI_WINDOWS_DEPS})
    set(CHENGYI_WINDOWS_DEPS "$ENV{CHENGYI_WINDOWS_DEPS}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(CHENGYI_WINDOWS_DEPS "$ENV{XDG_CACHE_HOME}/chengyi/windows")
  else()
    set(CHENGYI_WINDOWS_DEPS "$ENV{HOME}/.cache/chengyi/windows")
  endif()
endif()
set(CHENGYI_WINDOWS_DEPS "${CHENGYI_WINDOWS_DEPS}" CACHE PATH
    "Folder of the Windows builds of libcurl, googletest and cpp-httplib (scripts/windows-deps)")
# try_compile projects see the variable too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CHENGYI_WINDOWS_DEPS)

# Headers and libraries only from the cross compiler's own root and the dependencies' folder;
# programs (wine, cmake's helpers) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} "${CHENGYI_WINDOWS_DEPS}/curl"
    "${CHENGYI_WINDOWS_DEPS}/googletest" "${CHENGYI_WINDOWS_DEPS}/httplib")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything statically: the C and C++ runtimes and winpthreads are part of each program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
find_program(CHENGYI_WINE NAMES wine wine64)
if(CHENGYI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CHENGYI_WINE}")
endif()
