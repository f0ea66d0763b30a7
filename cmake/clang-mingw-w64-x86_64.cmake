# The Windows target of mingw-w64-x86_64.cmake, compiled by clang against the
# same mingw-w64 headers and libstdc++ (posix threads). This tree only checks
# the code (clang's warnings, clang-tidy) and links no program: clang knows no
# execution character set but UTF-8, so its programs would carry our GBK texts
# as UTF-8 bytes. See "A second compiler" in docs/testing.md.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Nothing is linked here, so the compiler checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Clang does not find Debian's mingw-w64 GCC on its own (its folder is named
# "12-posix", not a bare version): its libstdc++ headers are named here.
file(GLOB corvalen_mingw_gcc LIST_DIRECTORIES true /usr/lib/gcc/x86_64-w64-mingw32/*-posix)
list(SORT corvalen_mingw_gcc COMPARE NATURAL ORDER DESCENDING)
list(GET corvalen_mingw_gcc 0 corvalen_mingw_gcc)
set(corvalen_libstdcxx ${corvalen_mingw_gcc}/include/c++)
set(CMAKE_CXX_FLAGS_INIT
  "-nostdinc++ -isystem ${corvalen_libstdcxx} -isystem ${corvalen_libstdcxx}/x86_64-w64-mingw32 -isystem ${corvalen_libstdcxx}/backward")
