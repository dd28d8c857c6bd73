# Checks that a library carries no code it should not: none of its defined
# symbols, demangled, may match FORBIDDEN.
#
#   cmake -DNM=<nm> -DLIBRARY=<file> -DFORBIDDEN=<regex> -P check_symbols.cmake
#
# Reads `nm -C --defined-only`, the whole symbol table (local symbols too,
# unless the file is stripped). Fails when nm fails or lists nothing, and
# names every symbol that matches.

cmake_minimum_required(VERSION 3.25)

foreach(var NM LIBRARY FORBIDDEN)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_symbols: ${var} is not set")
  endif()
endforeach()
execute_process(COMMAND "${NM}" -C --defined-only "${LIBRARY}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_symbols: ${NM} failed (${rc}): ${err}")
endif()
if(out STREQUAL "")
  message(FATAL_ERROR "check_symbols: ${LIBRARY} lists no symbols")
endif()

string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "${FORBIDDEN}")
    list(APPEND found "${line}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "${LIBRARY} defines what it must not:\n  ${text}")
endif()
message(STATUS "${LIBRARY}: no symbol matches ${FORBIDDEN}")
