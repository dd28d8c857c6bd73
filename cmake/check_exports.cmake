# Checks that a shared library exports exactly the functions its C header
# declares with QUV_MLS_API, and nothing else.
#
#   cmake -DTOOL=<nm|objdump> -DFORMAT=<elf|pe> -DLIBRARY=<file>
#         -DHEADER=<quv_mls.h> -P check_exports.cmake
#
# FORMAT elf reads `nm -D --defined-only`, FORMAT pe the export table of
# `objdump -p`. The check fails when the tool fails, prints nothing, or the
# exported names differ from the declared ones in either direction.

cmake_minimum_required(VERSION 3.25)

foreach(var TOOL FORMAT LIBRARY HEADER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_exports: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "check_exports: no library at ${LIBRARY}")
endif()

if(FORMAT STREQUAL "elf")
  set(args -D --defined-only "${LIBRARY}")
elseif(FORMAT STREQUAL "pe")
  set(args -p "${LIBRARY}")
else()
  message(FATAL_ERROR "check_exports: unknown FORMAT ${FORMAT}")
endif()
execute_process(COMMAND "${TOOL}" ${args} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_exports: ${TOOL} failed (${rc}): ${err}")
endif()

set(exported "")
string(REPLACE "\n" ";" lines "${out}")
if(FORMAT STREQUAL "elf")
  # "<address> <type> <name>[@version]"; the version nodes (type A) and
  # everything not in the text or data sections are not functions we export.
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ [TtWwDdBbRrVviu] ([^ @]+)")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
else()
  # The names follow "[Ordinal/Name Pointer] Table" as "\t[   N] name".
  set(in_table FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
      set(in_table TRUE)
    elseif(in_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] ([^ \t]+)")
      list(APPEND exported "${CMAKE_MATCH_1}")
    elseif(in_table AND NOT line MATCHES "^[ \t]*$")
      set(in_table FALSE)
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES exported)
list(SORT exported)
if(NOT exported)
  message(FATAL_ERROR "check_exports: ${TOOL} lists no exports of ${LIBRARY}")
endif()

file(READ "${HEADER}" header)
string(REGEX MATCHALL "QUV_MLS_API[ \t\n]+[a-z ]+[ \t\n*]+(quv_mls_[a-z0-9_]+)\\("
       decls "${header}")
set(declared "")
foreach(decl IN LISTS decls)
  string(REGEX MATCH "(quv_mls_[a-z0-9_]+)\\($" name "${decl}")
  list(APPEND declared "${CMAKE_MATCH_1}")
endforeach()
list(SORT declared)
if(NOT declared)
  message(FATAL_ERROR "check_exports: ${HEADER} declares no QUV_MLS_API function")
endif()

set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
if(extra OR missing)
  message(FATAL_ERROR "check_exports: ${LIBRARY}\n"
                      "  exported but not declared: ${extra}\n"
                      "  declared but not exported: ${missing}")
endif()
list(LENGTH exported n)
message(STATUS "check_exports: ${LIBRARY} exports the ${n} declared functions")
