# SPDX-License-Identifier: MIT
# Which parts of the tree are built.  A part's cache variable PAKMORA_<PART>
# holds AUTO, ON or OFF (any CMake truth value counts as ON or OFF):
#   AUTO  build it when its libraries are found, else skip it with a warning
#         naming them;
#   ON    build it, and stop with that list when something is missing;
#   OFF   leave it out.

# Sets PAKMORA_WITH_<part> (in the caller's scope) from PAKMORA_<part> and
# `missing`, the list of what the part needs and was not found.
function(pakmora_decide_part part what missing)
  string(TOUPPER "${PAKMORA_${part}}" value)
  if(NOT value STREQUAL "AUTO")
    if(value)
      set(value ON)
    else()
      set(value OFF)
    endif()
  endif()
  set(with ON)
  if(value STREQUAL "OFF")
    set(with OFF)
  elseif(missing)
    string(REPLACE ";" ", " missing_text "${missing}")
    if(value STREQUAL "ON")
      message(FATAL_ERROR "pakmora: PAKMORA_${part}=ON, but ${what} cannot be built, missing: "
                          "${missing_text}. "
                          "Install it (scripts/install-deps.sh on Debian) or pass "
                          "-DPAKMORA_${part}=OFF.")
    endif()
    message(WARNING "pakmora: skipping ${what} (PAKMORA_${part}=AUTO), missing: ${missing_text}. "
                    "Install it "
                    "(scripts/install-deps.sh on Debian) or pass -DPAKMORA_${part}=OFF "
                    "to leave it out.")
    set(with OFF)
  endif()
  set(PAKMORA_WITH_${part} ${with} PARENT_SCOPE)
endfunction()

# Appends what to the list variable named list when target is not there.
macro(pakmora_need list target what)
  if(NOT TARGET ${target})
    list(APPEND ${list} "${what}")
  endif()
endmacro()
