# 32-bit Windows with Debian's MinGW-w64 cross compiler (g++-mingw-w64-i686).
# Programs built here run on Linux under Wine; see cmake/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_TRIPLET i686-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex. The product uses no
# library of the compiler's, so the model makes no difference to it.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program carries its run-time libraries, so none needs a MinGW DLL
# beside it under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# No import libraries beyond what a target names: the compiler driver adds
# its defaults to the test programs, and the product, linked without them,
# imports from kernel32 alone.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every C program")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every C++ program")

# Test programs run under Wine, in a prefix of this build tree that the
# wrapper creates on first use.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run;${CMAKE_BINARY_DIR}/wine-prefix")
