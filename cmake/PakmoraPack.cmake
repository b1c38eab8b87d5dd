# SPDX-License-Identifier: MIT
# pakmora_add_pack: a build rule that makes a pack from a manifest.
#
#   pakmora_add_pack(TARGET <name> OUTPUT <file.pack> MANIFEST <file>
#                    [COMPRESS] [HEADER <file.h>] [HASH_HEADER <file.h>]
#                    [MAX_BYTES <n>] [PREFIX <C identifier>]
#                    [OPTIONS <pakmora build args>...])
#
# Adds the custom target <name> (built by default) and a custom command that
# runs `pakmora build MANIFEST` (with HEADER, `--header` and
# `--hash-header`).  `pakmora build --depfile` names the manifest and every
# picture it read, so the rule reruns when one of them, or the tool, changes
# and at no other time.  Each output is replaced only when its bytes change:
# a picture touched but not changed, or changed in a way the pack does not
# keep, rebuilds nothing that uses the pack.  The rule writes OUTPUT,
# HEADER, HASH_HEADER, its depfile and a stamp only, creates their folders
# when missing, deletes nothing else and needs no network.
#
#   OUTPUT       the pack; relative paths are under CMAKE_CURRENT_BINARY_DIR
#   MANIFEST     relative paths are under CMAKE_CURRENT_SOURCE_DIR
#   COMPRESS     write the compressed pack (`build --compress`)
#   HEADER       a C header of the pack's entries (`build --header`); relative
#                paths are under CMAKE_CURRENT_BINARY_DIR
#   HASH_HEADER  the pack's PREFIX_PACK_SIZE and PREFIX_PACK_HASH, apart from
#                HEADER so that code using the names alone does not build
#                again with every changed picture (default: HEADER's name
#                with "_hash" before its extension, beside it)
#   PREFIX       the prefix of the headers' names (`build --prefix`; default:
#                the pack's file name in upper case)
#   MAX_BYTES    fail the build when the pack is larger (`build --max-bytes`)
#   OPTIONS      further arguments of `pakmora build`
#
# The target's properties PAKMORA_PACK, PAKMORA_HEADER and
# PAKMORA_HASH_HEADER hold the absolute paths; PAKMORA_STAMP is the file a
# source that embeds the pack's bytes (.incbin) names in its OBJECT_DEPENDS.  Code that includes a header
# depends on the target:
#
#   add_dependencies(firmware icons)
#   target_include_directories(firmware PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
#
# The tool is pakmora::pakmora_cli: the imported target of an installed
# package, the tool built in the same tree (add_subdirectory), or in a
# reader-only build (a firmware's cross build) the build machine's tool:
# PAKMORA_HOST_TOOL, found on PATH, or built for the host as an external
# project (cmake/PakmoraReaderOnly.cmake).
#
# Depfiles need the Ninja generators, or CMake 3.20 or later with Makefiles.
# Elsewhere the rule depends on the manifest alone and a warning says so.
include_guard(GLOBAL)

# The function keeps the policies in force where it is defined: with CMP0116
# (CMake 3.20), Ninja reads the depfile's paths as CMake means them, whatever
# the calling project's minimum version.
# The script the rule runs, beside this file.
# (A cache entry: the function may be called from a parent project, whose
# scope does not see this directory's variables.)
set(_PAKMORA_PACK_RUN "${CMAKE_CURRENT_LIST_DIR}/PakmoraPackRun.cmake" CACHE INTERNAL "")

cmake_policy(PUSH)
if(POLICY CMP0116)
  cmake_policy(SET CMP0116 NEW)
endif()

function(pakmora_add_pack)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "COMPRESS"
                        "TARGET;OUTPUT;MANIFEST;HEADER;HASH_HEADER;MAX_BYTES;PREFIX" "OPTIONS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pakmora_add_pack: unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(needed TARGET OUTPUT MANIFEST)
    if(NOT ARG_${needed})
      message(FATAL_ERROR "pakmora_add_pack: ${needed} is needed")
    endif()
  endforeach()
  if(DEFINED ARG_MAX_BYTES AND NOT ARG_MAX_BYTES MATCHES "^[0-9]+$")
    message(FATAL_ERROR "pakmora_add_pack: MAX_BYTES takes a number of bytes, not '${ARG_MAX_BYTES}'")
  endif()
  if(NOT TARGET pakmora::pakmora_cli)
    message(FATAL_ERROR "pakmora_add_pack: the pakmora tool is not here: build pakmora with "
                        "PAKMORA_CLI, or install a package that has it")
  endif()

  get_filename_component(manifest "${ARG_MANIFEST}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(pack "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(pack_name "${pack}" NAME)
  # The tool writes into a staging folder; the script copies what changed.
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${ARG_TARGET}.pack-stage")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${ARG_TARGET}.pack-stamp")
  set(outputs "${pack}")
  set(files "${pack_name}=${pack}")

  set(build_args build "${manifest}" -o "${stage}/${pack_name}" -f -q)
  if(ARG_COMPRESS)
    list(APPEND build_args --compress)
  endif()
  if(DEFINED ARG_MAX_BYTES)
    list(APPEND build_args --max-bytes "${ARG_MAX_BYTES}")
  endif()
  list(APPEND build_args ${ARG_OPTIONS})

  set(depfile "")
  set(depfile_args "")
  if(CMAKE_GENERATOR MATCHES "Ninja" OR NOT CMAKE_VERSION VERSION_LESS 3.20)
    set(depfile "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${ARG_TARGET}.pack.d")
    list(APPEND build_args --depfile "${stage}/pack.d")
    set(depfile_args DEPFILE "${depfile}")
  else()
    message(WARNING "pakmora_add_pack(${ARG_TARGET}): this CMake cannot read depfiles with "
                    "the ${CMAKE_GENERATOR} generator, so the pack is rebuilt only when the "
                    "manifest changes (use Ninja or CMake 3.20 or later)")
  endif()

  if(ARG_HEADER)
    get_filename_component(header "${ARG_HEADER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    if(ARG_HASH_HEADER)
      get_filename_component(hash_header "${ARG_HASH_HEADER}" ABSOLUTE
                             BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    else()
      get_filename_component(header_dir "${header}" DIRECTORY)
      get_filename_component(header_stem "${header}" NAME_WLE)
      get_filename_component(header_ext "${header}" LAST_EXT)
      set(hash_header "${header_dir}/${header_stem}_hash${header_ext}")
    endif()
    get_filename_component(header_name "${header}" NAME)
    get_filename_component(hash_name "${hash_header}" NAME)
    if(header_name STREQUAL hash_name OR header_name STREQUAL pack_name OR
       hash_name STREQUAL pack_name)
      message(FATAL_ERROR "pakmora_add_pack: OUTPUT, HEADER and HASH_HEADER need names of their own")
    endif()
    list(APPEND outputs "${header}" "${hash_header}")
    list(APPEND files "${header_name}=${header}" "${hash_name}=${hash_header}")
    list(APPEND build_args --header "${stage}/${header_name}"
                           --hash-header "${stage}/${hash_name}")
    if(ARG_PREFIX)  # the default comes from the pack's file name, kept in the stage
      list(APPEND build_args --prefix "${ARG_PREFIX}")
    endif()
  elseif(ARG_PREFIX OR ARG_HASH_HEADER)
    message(FATAL_ERROR "pakmora_add_pack: PREFIX and HASH_HEADER need HEADER")
  endif()

  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS ${outputs}
    COMMAND "${CMAKE_COMMAND}" "-DTOOL=$<TARGET_FILE:pakmora::pakmora_cli>" "-DARGS=${build_args}"
            "-DSTAGE=${stage}" "-DFILES=${files}" "-DDEPFILE=${depfile}" "-DSTAMP=${stamp}"
            -P "${_PAKMORA_PACK_RUN}"
    DEPENDS "${manifest}" "$<TARGET_FILE:pakmora::pakmora_cli>" "${_PAKMORA_PACK_RUN}"
    ${depfile_args}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Building pack ${pack_name}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ALL DEPENDS "${stamp}")
  if(TARGET pakmora_host_tool)
    add_dependencies(${ARG_TARGET} pakmora_host_tool) # the tool is built first
  endif()
  # A source that takes the pack's bytes (.incbin) depends on the stamp,
  # which every run of the rule renews: Make has no rule for a byproduct.
  set_target_properties(${ARG_TARGET} PROPERTIES PAKMORA_PACK "${pack}" PAKMORA_STAMP "${stamp}")
  if(ARG_HEADER)
    set_target_properties(${ARG_TARGET} PROPERTIES PAKMORA_HEADER "${header}"
                          PAKMORA_HASH_HEADER "${hash_header}")
  endif()
endfunction()

cmake_policy(POP)
