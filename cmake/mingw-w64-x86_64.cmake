# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# that std::thread and std::mutex work), static runtime so that the programs
# run without the toolchain's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TIRNEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TIRNEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TIRNEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TIRNEL_MINGW_TRIPLE}-windres)

# Dependencies built by scripts/win-deps live under one prefix; nothing of the
# host system may be found by a find_package.
if(NOT "$ENV{TIRNEL_WIN_PREFIX}" STREQUAL "")
  set(TIRNEL_WIN_PREFIX "$ENV{TIRNEL_WIN_PREFIX}" CACHE PATH "Windows dependency prefix" FORCE)
elseif(NOT TIRNEL_WIN_PREFIX)
  # The folder scripts/win-deps uses: the cache, keyed by the compiler version.
  set(_cache "$ENV{TIRNEL_WIN_CACHE}")
  if(_cache STREQUAL "")
    set(_cache /var/cache/tirnel-win)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpfullversion
                  OUTPUT_VARIABLE _version OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(TIRNEL_WIN_PREFIX "${_cache}/${TIRNEL_MINGW_TRIPLE}-gcc${_version}-posix"
      CACHE PATH "Windows dependency prefix")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${TIRNEL_MINGW_TRIPLE} ${TIRNEL_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
