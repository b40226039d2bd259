set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# OpenSSL and libidn2 built by scripts/mingw-deps, and Boost's headers, in
# the cache that script fills; the path is computed the same way.
if(NOT "$ENV{CHECKS_MINGW_CACHE}" STREQUAL "")
  set(CHECKS_MINGW_CACHE "$ENV{CHECKS_MINGW_CACHE}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(CHECKS_MINGW_CACHE "$ENV{XDG_CACHE_HOME}/checks-mingw")
else()
  set(CHECKS_MINGW_CACHE "$ENV{HOME}/.cache/checks-mingw")
endif()
foreach(stamp openssl/.complete libidn2/.complete boost/include/boost/version.hpp)
  if(NOT EXISTS "${CHECKS_MINGW_CACHE}/${stamp}")
    message(FATAL_ERROR "The MinGW-w64 libraries are not built: ${CHECKS_MINGW_CACHE}/${stamp} "
                        "is missing. Run scripts/install-deps as root (or scripts/mingw-deps as "
                        "this user once Debian's packages and sources are set up).")
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CHECKS_MINGW_CACHE}/openssl
    ${CHECKS_MINGW_CACHE}/libidn2 ${CHECKS_MINGW_CACHE}/boost)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Host CMake packages (e.g. under /usr/lib/cmake) describe Linux libraries.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the cross .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${CHECKS_MINGW_CACHE}/libidn2/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# Static libraries: FindZLIB would take zlib1.dll's import library, and
# FindOpenSSL adds ws2_32 and crypt32, which a static libcrypto needs.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)

# Static runtime: the .exe runs under Wine without the MinGW DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
