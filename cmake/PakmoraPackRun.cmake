# SPDX-License-Identifier: MIT
# The command pakmora_add_pack's rule runs (cmake -P): `pakmora build` into a
# staging folder, then each output copied over its target only when its
# bytes differ, so that an unchanged pack, header or depfile keeps its time
# stamp and nothing that depends on it builds again.  Last, the stamp the
# rule's outputs are checked against is touched.
#
#   -DTOOL=pakmora -DARGS=<build args writing into STAGE> -DSTAGE=<folder>
#   -DFILES=<staged name>=<target path>;...  -DDEPFILE=<path> -DSTAMP=<path>
#
# The depfile names the stamp as its target (the tool names the staged pack).
cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
execute_process(COMMAND "${TOOL}" ${ARGS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE "${STAGE}")
  message(FATAL_ERROR "pakmora build failed (exit status ${status})")
endif()

foreach(pair IN LISTS FILES)
  string(FIND "${pair}" "=" at)
  string(SUBSTRING "${pair}" 0 ${at} name)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${pair}" ${at} -1 target)
  get_filename_component(folder "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${STAGE}/${name}" "${target}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot write ${target}")
  endif()
endforeach()

if(DEPFILE)
  # "STAGED: deps..." -> "STAMP: deps...", in make's quoting.
  file(READ "${STAGE}/pack.d" deps)
  string(FIND "${deps}" ": " at)
  math(EXPR at "${at} + 2")
  string(SUBSTRING "${deps}" ${at} -1 deps)
  string(REPLACE "$" "$$" stamp "${STAMP}")
  string(REPLACE " " "\\ " stamp "${stamp}")
  string(REPLACE "#" "\\#" stamp "${stamp}")
  set(deps "${stamp}: ${deps}")
  set(old "")
  if(EXISTS "${DEPFILE}")
    file(READ "${DEPFILE}" old)
  endif()
  if(NOT old STREQUAL deps)
    file(WRITE "${DEPFILE}" "${deps}")
  endif()
endif()
file(REMOVE_RECURSE "${STAGE}")
file(TOUCH "${STAMP}")
