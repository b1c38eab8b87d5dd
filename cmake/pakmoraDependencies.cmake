# SPDX-License-Identifier: MIT
# The libraries libpakmora itself needs, as imported targets: pakmora::lz4
# (liblz4, through pkg-config) and Threads::Threads (the worker threads).
#
# Used twice: by the build, and by the installed pakmoraConfig.cmake, where a
# static libpakmora hands both on to whoever links it.  Sets
# PAKMORA_DEPENDENCIES_FOUND and, when something is missing,
# PAKMORA_DEPENDENCIES_MESSAGE.
set(PAKMORA_DEPENDENCIES_FOUND TRUE)
set(PAKMORA_DEPENDENCIES_MESSAGE "")

# Only a project that compiles links: one with no C or C++ (a pack rule
# alone) needs no thread library, and FindThreads would fail there.
get_property(PAKMORA_LANGUAGES GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT TARGET Threads::Threads AND ("C" IN_LIST PAKMORA_LANGUAGES OR "CXX" IN_LIST PAKMORA_LANGUAGES))
  find_package(Threads QUIET)
  if(NOT TARGET Threads::Threads)
    set(PAKMORA_DEPENDENCIES_FOUND FALSE)
    set(PAKMORA_DEPENDENCIES_MESSAGE "no thread library found")
  endif()
endif()

if(NOT TARGET pakmora::lz4)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(PAKMORA_LZ4 QUIET IMPORTED_TARGET GLOBAL liblz4)
  endif()
  if(TARGET PkgConfig::PAKMORA_LZ4)
    add_library(pakmora::lz4 INTERFACE IMPORTED GLOBAL)
    set_target_properties(pakmora::lz4 PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::PAKMORA_LZ4)
  else()
    set(PAKMORA_DEPENDENCIES_FOUND FALSE)
    set(PAKMORA_DEPENDENCIES_MESSAGE
        "liblz4 not found through pkg-config (Debian: apt-get install pkg-config liblz4-dev)")
  endif()
endif()
