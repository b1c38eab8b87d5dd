# Dependencies of the Windows cross build, made from sources at build time:
# Debian ships no mingw-w64 builds of liblz4, libpng or GoogleTest.
#   PAKMORA_LZ4_SOURCE_DIR     an lz4 source tree (lib/lz4.c, lib/lz4hc.c)
#   PAKMORA_LIBPNG_SOURCE_DIR  a libpng source tree (png.c, scripts/pnglibconf.h.prebuilt)
# scripts/windows-build.sh fetches both from Debian's source packages.  zlib
# is Debian's libz-mingw-w64-dev; GoogleTest is built from /usr/src/googletest.
# Each library gets the target name the native build takes from pkg-config,
# so the rest of the project links them the same way on both systems.

foreach(dir PAKMORA_LZ4_SOURCE_DIR PAKMORA_LIBPNG_SOURCE_DIR)
  if(NOT ${dir} OR NOT IS_DIRECTORY "${${dir}}")
    message(FATAL_ERROR "${dir} must name a source tree for the Windows build")
  endif()
endforeach()

# liblz4: the block API and LZ4-HC, linked into the DLL.
add_library(pakmora_lz4 STATIC
  ${PAKMORA_LZ4_SOURCE_DIR}/lib/lz4.c ${PAKMORA_LZ4_SOURCE_DIR}/lib/lz4hc.c)
target_include_directories(pakmora_lz4 SYSTEM PUBLIC ${PAKMORA_LZ4_SOURCE_DIR}/lib)
target_compile_options(pakmora_lz4 PRIVATE -O3 -w)
add_library(PkgConfig::LZ4 ALIAS pakmora_lz4)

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
add_library(PkgConfig::CLI_LIBPNG ALIAS pakmora_png)

# GoogleTest, built by the cross compiler; it defines GTest::gtest and
# GTest::gtest_main.
if(PAKMORA_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# nlohmann-json (the tests' JSON reader) is header-only: the host's headers
# serve, seen through a folder that holds nothing else of the host's.
if(PAKMORA_TESTS AND IS_DIRECTORY /usr/include/nlohmann)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-headers)
  file(CREATE_LINK /usr/include/nlohmann ${CMAKE_BINARY_DIR}/host-headers/nlohmann SYMBOLIC)
  include_directories(SYSTEM ${CMAKE_BINARY_DIR}/host-headers)
endif()

# Windows finds a program's DLLs beside it: every program and pakmora.dll go
# to one folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
