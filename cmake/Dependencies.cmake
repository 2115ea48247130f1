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
# Debian's libshaderc.so carries glslang's SPIR-V back end but leaves glslang's front end and SPIRV-Tools' timer to
# the program: those static libraries go beside it (never glslang's SPIRV library, a second copy of what it has).
pkg_check_modules(SHADERC REQUIRED IMPORTED_TARGET shaderc)
find_package(glslang CONFIG REQUIRED)
add_library(QB::shaderc INTERFACE IMPORTED)
target_link_libraries(QB::shaderc INTERFACE shaderc_combined glslang::SPIRV glslang::glslang SPIRV-Tools-opt SPIRV-Tools)
target_include_directories(QB::shaderc INTERFACE ${SHADERC_INCLUDE_DIRS})
pkg_check_modules(SPIRV_CROSS_C REQUIRED IMPORTED_TARGET spirv-cross-c-shared)
pkg_check_modules(SOUNDTOUCH IMPORTED_TARGET soundtouch)
pkg_check_modules(FFTW3 IMPORTED_TARGET fftw3)
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)

find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)
find_path(FAST_FLOAT_INCLUDE_DIR fast_float/fast_float.h REQUIRED)
# The libretro headers share a folder with copies of other libraries: only
# the frontend library adds it, as <libretro-common/libretro.h> from /usr/include.
find_path(LIBRETRO_INCLUDE_DIR libretro-common/libretro.h REQUIRED)
# <libretro-common/libretro_vulkan.h> includes <libretro.h>: a one-line
# forwarding header answers that without adding the folder itself.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/libretro_api/libretro.h
     CONTENT "#include <libretro-common/libretro.h>\n")
add_library(QB::libretro_vulkan_api INTERFACE IMPORTED)
set_target_properties(QB::libretro_vulkan_api PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/libretro_api")
find_path(XBYAK_INCLUDE_DIR xbyak/xbyak.h)
find_package(Vulkan REQUIRED)

# From the local prefix (Debian 13 packages).
# Dear ImGui: a static library built with its FreeType builder; imgui.pc
# does not name FreeType, so the target adds it.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
target_link_libraries(PkgConfig::IMGUI INTERFACE PkgConfig::FREETYPE)
# VulkanMemoryAllocator, header only: GPUOpen::VulkanMemoryAllocator.
find_package(VulkanMemoryAllocator CONFIG REQUIRED)
# libchdr: its headers include each other as <libchdr/...>, so the include
# path is the prefix's include folder, not the libchdr folder its .pc file
# names. Searched only in the prefix: /usr/include/libretro-common carries
# other copies of these headers that must never be picked up.
find_path(LIBCHDR_INCLUDE_DIR libchdr/chd.h PATHS "${QB_DEPS_PREFIX}/include" NO_DEFAULT_PATH REQUIRED)
find_library(LIBCHDR_LIBRARY chdr PATHS "${QB_DEPS_PREFIX}/lib/x86_64-linux-gnu" NO_DEFAULT_PATH REQUIRED)
add_library(QB::chdr SHARED IMPORTED)
set_target_properties(QB::chdr PROPERTIES
  IMPORTED_LOCATION "${LIBCHDR_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${LIBCHDR_INCLUDE_DIR}")
