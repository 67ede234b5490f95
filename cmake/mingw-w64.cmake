# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# ctest runs the cross-built tests through Wine. Debian's 64-bit Wine has no preloader, so with
# address space randomization a start fails now and then when the kernel has put something where
# Wine reserves its shared data; a start without randomization (inherited by the programs a test
# starts) never does.
find_program(ORVANE_WINE wine)
find_program(ORVANE_SETARCH setarch)
if(ORVANE_WINE AND ORVANE_SETARCH)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANE_SETARCH} -R ${ORVANE_WINE})
elseif(ORVANE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANE_WINE})
endif()
