# Debian's mipsel cross toolchain; json-c comes from Debian's mipsel multiarch
# package (/usr/lib/mipsel-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/mipsel-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)
# pkg-config looks only at the target's .pc files: those of the multiarch
# install, else those that scripts/install-deps unpacked into its own tree.
set(_vamo_sysroot /opt/vamo-mipsel)
if(NOT EXISTS /usr/lib/mipsel-linux-gnu/pkgconfig/json-c.pc
   AND EXISTS ${_vamo_sysroot}/usr/lib/mipsel-linux-gnu/pkgconfig/json-c.pc)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_vamo_sysroot})
  set(ENV{PKG_CONFIG_LIBDIR} ${_vamo_sysroot}/usr/lib/mipsel-linux-gnu/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${_vamo_sysroot})
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/mipsel-linux-gnu/pkgconfig:/usr/share/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} /)
endif()
set(VAMO_TARGET ON CACHE BOOL "" FORCE)
# The device's tune: MIPS32r2, 24Kc.
set(CMAKE_C_FLAGS_INIT "-march=24kc")
set(CMAKE_CXX_FLAGS_INIT "-march=24kc")
