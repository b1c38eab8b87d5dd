# SPDX-License-Identifier: MIT
# The reader alone, for a firmware build: pakmora::reader, freestanding C99,
# and pakmora_add_pack through a pakmora tool that runs on the build machine.
# Nothing of the host is looked for (no Python, no lz4.h, no libpng): the
# top-level CMakeLists.txt includes this instead of everything else when
# PAKMORA_READER_ONLY is on (the default when cross-compiling to a target
# that is neither Windows nor Unix, CMAKE_SYSTEM_NAME Generic).
#
# Settings (cache variables):
#   PAKMORA_READER_LZ4       own: the project's LZ4 block decoder (default when
#                            it is in the tree); liblz4: LZ4_decompress_safe,
#                            from a target pakmora::lz4 the parent defines or
#                            from the lz4 sources in PAKMORA_LZ4_SOURCE_DIR
#   PAKMORA_READER_NO_LZ4, _NO_RLE, _NO_CACHE, _NO_JPEG
#                            leave that part of the reader out
#   PAKMORA_HOST_TOOL        the host's pakmora tool; default: found on PATH,
#                            else built for the host as an external project
#                            (PAKMORA_HOST_TOOL_BUILD, ON)
#
# The target sets no -O and no -fPIC: the firmware's build type decides
# (docs/device.md says which one to use).
include_guard(GLOBAL)
set(PAKMORA_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(PAKMORA_ROOT "${PAKMORA_ROOT}" ABSOLUTE)

file(GLOB PAKMORA_READER_SOURCES CONFIGURE_DEPENDS
  ${PAKMORA_ROOT}/src/format/*.c ${PAKMORA_ROOT}/src/reader/*.c)
if(EXISTS ${PAKMORA_ROOT}/src/reader/lz4_block.c)
  set(PAKMORA_READER_LZ4_DEFAULT own)
else()
  set(PAKMORA_READER_LZ4_DEFAULT liblz4)
endif()
set(PAKMORA_READER_LZ4 ${PAKMORA_READER_LZ4_DEFAULT} CACHE STRING
    "The reader's LZ4 block decoder: own (the project's) or liblz4 (LZ4_decompress_safe)")
set_property(CACHE PAKMORA_READER_LZ4 PROPERTY STRINGS own liblz4)
if(NOT PAKMORA_READER_LZ4 MATCHES "^(own|liblz4)$")
  message(FATAL_ERROR "pakmora: PAKMORA_READER_LZ4 is own or liblz4, not '${PAKMORA_READER_LZ4}'")
endif()
if(PAKMORA_READER_LZ4 STREQUAL "own" AND NOT EXISTS ${PAKMORA_ROOT}/src/reader/lz4_block.c)
  message(FATAL_ERROR "pakmora: PAKMORA_READER_LZ4=own, but this tree has no own LZ4 decoder")
endif()

add_library(pakmora_reader STATIC ${PAKMORA_READER_SOURCES})
add_library(pakmora::reader ALIAS pakmora_reader)
set_target_properties(pakmora_reader PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  POSITION_INDEPENDENT_CODE OFF EXPORT_NAME reader)
target_include_directories(pakmora_reader PUBLIC ${PAKMORA_ROOT}/include
  PRIVATE ${PAKMORA_ROOT}/src)
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  # Warnings, and a section per function for --gc-sections; errors only in
  # this project's own builds (another compiler may warn of new things).
  target_compile_options(pakmora_reader PRIVATE -Wall -Wextra -pedantic
    -ffunction-sections -fdata-sections)
  if(PROJECT_IS_TOP_LEVEL)
    target_compile_options(pakmora_reader PRIVATE -Werror)
  endif()
elseif(MSVC)
  target_compile_options(pakmora_reader PRIVATE /W4)
endif()

foreach(part LZ4 RLE CACHE JPEG)
  option(PAKMORA_READER_NO_${part} "Leave the reader's ${part} part out" OFF)
  if(PAKMORA_READER_NO_${part})
    target_compile_definitions(pakmora_reader PUBLIC PAKMORA_READER_NO_${part})
  endif()
endforeach()

if(PAKMORA_READER_LZ4 STREQUAL "liblz4" AND NOT PAKMORA_READER_NO_LZ4)
  target_compile_definitions(pakmora_reader PUBLIC PAKMORA_READER_LIBLZ4)
  set(PAKMORA_LZ4_SOURCE_DIR "" CACHE PATH
      "An lz4 source tree (lib/lz4.c) for PAKMORA_READER_LZ4=liblz4, when no target pakmora::lz4 is given")
  if(TARGET pakmora::lz4)
    target_link_libraries(pakmora_reader PUBLIC pakmora::lz4)
  elseif(EXISTS "${PAKMORA_LZ4_SOURCE_DIR}/lib/lz4.c")
    # LZ4's block decoder without its C library: the compiler's copies, no
    # heap; its own flags, not the reader's strict ones.
    add_library(pakmora_reader_lz4 OBJECT "${PAKMORA_LZ4_SOURCE_DIR}/lib/lz4.c")
    target_compile_definitions(pakmora_reader_lz4 PRIVATE LZ4_FREESTANDING=1
      LZ4_memcpy=__builtin_memcpy LZ4_memmove=__builtin_memmove LZ4_memset=__builtin_memset)
    if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
      target_compile_options(pakmora_reader_lz4 PRIVATE -ffunction-sections -fdata-sections)
    endif()
    target_sources(pakmora_reader PRIVATE $<TARGET_OBJECTS:pakmora_reader_lz4>)
    target_include_directories(pakmora_reader PRIVATE "${PAKMORA_LZ4_SOURCE_DIR}/lib")
  else()
    message(FATAL_ERROR "pakmora: PAKMORA_READER_LZ4=liblz4 needs LZ4: define a target "
                        "pakmora::lz4 before adding pakmora, or set PAKMORA_LZ4_SOURCE_DIR to "
                        "an lz4 source tree")
  endif()
endif()

# A cross build of pakmora alone installs the reader for its target.
if(PROJECT_IS_TOP_LEVEL)
  include(GNUInstallDirs)
  install(TARGETS pakmora_reader ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  file(GLOB PAKMORA_READER_HEADERS ${PAKMORA_ROOT}/include/pakmora_*.h)
  install(FILES ${PAKMORA_READER_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

# The host's pakmora tool, for pakmora_add_pack.
if(NOT TARGET pakmora::pakmora_cli)
  # The build machine's PATH, not the target's root path.
  find_program(PAKMORA_HOST_TOOL pakmora NO_CMAKE_FIND_ROOT_PATH
               DOC "The pakmora tool of the build machine, for pakmora_add_pack")
  option(PAKMORA_HOST_TOOL_BUILD
         "Build the pakmora tool for the build machine when PAKMORA_HOST_TOOL is not found" ON)
  if(PAKMORA_HOST_TOOL)
    add_executable(pakmora::pakmora_cli IMPORTED GLOBAL)
    set_target_properties(pakmora::pakmora_cli PROPERTIES IMPORTED_LOCATION "${PAKMORA_HOST_TOOL}")
  elseif(PAKMORA_HOST_TOOL_BUILD)
    # A build of this tree for the host, with the host's compilers and
    # libraries (the tool's, as scripts/install-deps.sh lists them).
    include(ExternalProject)
    set(PAKMORA_HOST_DIR ${CMAKE_CURRENT_BINARY_DIR}/pakmora-host)
    set(PAKMORA_HOST_TOOL_FILE ${PAKMORA_HOST_DIR}/tools/cli/pakmora${CMAKE_HOST_EXECUTABLE_SUFFIX})
    if(CMAKE_GENERATOR MATCHES "Makefiles")
      set(PAKMORA_HOST_BUILD $(MAKE) pakmora_cli) # within the parent's -j
    else()
      set(PAKMORA_HOST_BUILD ${CMAKE_COMMAND} --build <BINARY_DIR> --target pakmora_cli)
    endif()
    ExternalProject_Add(pakmora_host_tool
      SOURCE_DIR ${PAKMORA_ROOT}
      BINARY_DIR ${PAKMORA_HOST_DIR}
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DPAKMORA_READER_ONLY=OFF -DPAKMORA_CLI=ON
                 -DPAKMORA_TESTS=OFF -DPAKMORA_INSTALL=OFF
      BUILD_COMMAND ${PAKMORA_HOST_BUILD}
      INSTALL_COMMAND ""
      BUILD_BYPRODUCTS ${PAKMORA_HOST_TOOL_FILE})
    add_executable(pakmora::pakmora_cli IMPORTED GLOBAL)
    set_target_properties(pakmora::pakmora_cli PROPERTIES
      IMPORTED_LOCATION ${PAKMORA_HOST_TOOL_FILE})
    add_dependencies(pakmora::pakmora_cli pakmora_host_tool)
  endif()
endif()
include(PakmoraPack)
