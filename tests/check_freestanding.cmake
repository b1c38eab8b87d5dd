# SPDX-License-Identifier: MIT
# The reader links against nothing but memcpy, memset and LZ4's block
# decoder: every undefined symbol of its static library is one of those or
# one of its own.
#   cmake -DNM=nm -DLIB=libpakmora_reader.a -P check_freestanding.cmake
execute_process(COMMAND ${NM} -u ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REGEX MATCHALL "U [A-Za-z_0-9.@]+" undefined "${out}")
foreach(u ${undefined})
  string(SUBSTRING "${u}" 2 -1 name)
  if(NOT name MATCHES "^(memcpy|memset|LZ4_decompress_safe|pakmora_[a-z_0-9]+)$")
    message(FATAL_ERROR "the reader needs ${name}, which a freestanding build does not have")
  endif()
endforeach()
