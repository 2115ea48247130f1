# Finds every dependency. Packages that Debian 12 lacks live in the local
# prefix that scripts/setup-deps fills.
set(QB_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Folder that scripts/setup-deps fills")
set(QB_DEPS_PREFIX "${QB_DEPS_DIR}/prefix/usr")
list(PREPEND CMAKE_PREFIX_PATH "${QB_DEPS_PREFIX}")
set(ENV{PKG_CONFIG_PATH} "${QB_DEPS_PREFIX}/lib/x86_64-linux-gnu/pkgconfig:$ENV{PKG_CONFIG_PATH}")

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(yaml-cpp REQUIRED)

pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(CPUINFO REQUIRED IMPORTED_TARGET libcpuinfo)
pkg_check_modules(SOUNDTOUCH IMPORTED_TARGET soundtouch)
pkg_check_modules(FFTW3 IMPORTED_TARGET fftw3)
pkg_check_modules(ENET IMPORTED_TARGET libenet)
pkg_check_modules(IMGUI IMPORTED_TARGET imgui)
pkg_check_modules(LIBCHDR IMPORTED_TARGET libchdr)

find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)
find_path(FAST_FLOAT_INCLUDE_DIR fast_float/fast_float.h REQUIRED)
# The libretro headers share a folder with copies of other libraries: only
# the frontend library adds it, as <libretro-common/libretro.h> from /usr/include.
find_path(LIBRETRO_INCLUDE_DIR libretro-common/libretro.h REQUIRED)
find_path(VMA_INCLUDE_DIR vk_mem_alloc.h HINTS "${QB_DEPS_PREFIX}/include")
find_path(XBYAK_INCLUDE_DIR xbyak/xbyak.h)
