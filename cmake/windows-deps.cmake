# SPDX-License-Identifier: MIT
# Dependencies of the Windows cross build, made from sources at build time:
# Debian ships no mingw-w64 builds of liblz4, libpng, libjpeg-turbo, xxhash
# or GoogleTest.
#   PAKMORA_LZ4_SOURCE_DIR     an lz4 source tree (lib/lz4.c, lib/lz4hc.c)
#   PAKMORA_LIBPNG_SOURCE_DIR  a libpng source tree (png.c, scripts/pnglibconf.h.prebuilt)
#   PAKMORA_XXHASH_SOURCE_DIR  an xxhash source tree (xxhash.h), used header-only
#   PAKMORA_LIBJPEG_PREFIX     libjpeg-turbo built for Windows and installed there
#                              (include/jpeglib.h, lib/libjpeg.a)
# scripts/windows-build.sh fetches them from Debian's source packages and
# builds libjpeg-turbo.  zlib is Debian's libz-mingw-w64-dev; GoogleTest is
# built from /usr/src/googletest; toml++ and nlohmann-json are header-only,
# the host's headers seen through a folder that holds nothing else of the
# host's.  Each library gets the target name the native build takes from
# pkg-config or find_package, so the rest of the project links them the same
# way on both systems.

foreach(dir PAKMORA_LZ4_SOURCE_DIR PAKMORA_LIBPNG_SOURCE_DIR PAKMORA_XXHASH_SOURCE_DIR
            PAKMORA_LIBJPEG_PREFIX)
  if(NOT ${dir} OR NOT IS_DIRECTORY "${${dir}}")
    message(FATAL_ERROR "${dir} must name a source tree for the Windows build")
  endif()
endforeach()

# liblz4: the block API and LZ4-HC, linked into the DLL.
add_library(pakmora_lz4 STATIC
  ${PAKMORA_LZ4_SOURCE_DIR}/lib/lz4.c ${PAKMORA_LZ4_SOURCE_DIR}/lib/lz4hc.c)
target_include_directories(pakmora_lz4 SYSTEM PUBLIC ${PAKMORA_LZ4_SOURCE_DIR}/lib)
target_compile_options(pakmora_lz4 PRIVATE -O3 -w)
add_library(pakmora::lz4 ALIAS pakmora_lz4)

# libpng (the tool layer's PNG reading and writing), on the system's zlib.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
set(pakmora_png_generated ${CMAKE_BINARY_DIR}/libpng)
configure_file(${PAKMORA_LIBPNG_SOURCE_DIR}/scripts/pnglibconf.h.prebuilt
  ${pakmora_png_generated}/pnglibconf.h COPYONLY)
foreach(name png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset
             pngtrans pngwio pngwrite pngwtran pngwutil)
  list(APPEND pakmora_png_sources ${PAKMORA_LIBPNG_SOURCE_DIR}/${name}.c)
endforeach()
add_library(pakmora_png STATIC ${pakmora_png_sources})
target_include_directories(pakmora_png SYSTEM PUBLIC
  ${PAKMORA_LIBPNG_SOURCE_DIR} ${pakmora_png_generated})
# No hand-written SIMD paths: the prebuilt configuration names none.
target_compile_definitions(pakmora_png PRIVATE PNG_INTEL_SSE_OPT=0 PNG_ARM_NEON_OPT=0)
target_compile_options(pakmora_png PRIVATE -w)
target_link_libraries(pakmora_png PUBLIC ZLIB::ZLIB)
add_library(PkgConfig::LIBPNG ALIAS pakmora_png)

# libjpeg-turbo (JPEG pictures in the builder, decoding for preview).
add_library(PkgConfig::LIBJPEG STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::LIBJPEG PROPERTIES
  IMPORTED_LOCATION ${PAKMORA_LIBJPEG_PREFIX}/lib/libjpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${PAKMORA_LIBJPEG_PREFIX}/include)

# xxhash, header-only: every call inlined where it is used.
add_library(PkgConfig::LIBXXHASH INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::LIBXXHASH PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${PAKMORA_XXHASH_SOURCE_DIR}
  INTERFACE_COMPILE_DEFINITIONS XXH_INLINE_ALL)

set(pakmora_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${pakmora_host_headers})
foreach(name toml++ nlohmann)
  if(NOT IS_DIRECTORY /usr/include/${name})
    message(FATAL_ERROR "/usr/include/${name} missing (scripts/install-deps.sh installs it)")
  endif()
  if(NOT EXISTS ${pakmora_host_headers}/${name})
    file(CREATE_LINK /usr/include/${name} ${pakmora_host_headers}/${name} SYMBOLIC)
  endif()
endforeach()
add_library(PkgConfig::TOMLPLUSPLUS INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::TOMLPLUSPLUS PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${pakmora_host_headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${pakmora_host_headers})

# GoogleTest, built by the cross compiler; it defines GTest::gtest and
# GTest::gtest_main.
if(NOT PAKMORA_TESTS STREQUAL "OFF")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Windows finds a program's DLLs beside it: every program and pakmora.dll go
# to one folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
