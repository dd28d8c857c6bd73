# Checks that Windows programs and DLLs import nothing but Windows' own DLLs
# and the DLLs shipped beside them, so that the release folder runs on a
# machine with nothing else installed (no MinGW runtime DLL).
#
#   cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DFILES=<a.exe|b.dll>
#         -DSHIPPED=<libcurl-4.dll|quv_mls.dll> -P check_imports.cmake
#
# The lists are separated by "|", which a test command passes unchanged.
#
# Names compare without regard to case, as Windows' loader does.

cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP FILES)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_imports: ${var} is not set")
  endif()
endforeach()

# DLLs that come with every Windows x86-64 installation.
set(system_dlls
    advapi32.dll bcrypt.dll crypt32.dll gdi32.dll iphlpapi.dll kernel32.dll
    msvcrt.dll normaliz.dll ntdll.dll ole32.dll secur32.dll shell32.dll
    shlwapi.dll user32.dll userenv.dll wldap32.dll ws2_32.dll)
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" SHIPPED "${SHIPPED}")
set(allowed ${system_dlls})
foreach(dll IN LISTS SHIPPED)
  string(TOLOWER "${dll}" dll)
  list(APPEND allowed "${dll}")
endforeach()

set(problems "")
foreach(file IN LISTS FILES)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "check_imports: no file at ${file}")
  endif()
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_imports: ${OBJDUMP} failed on ${file}: ${err}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${out}")
  if(NOT names)
    message(FATAL_ERROR "check_imports: ${file} imports no DLL at all (not a PE file?)")
  endif()
  foreach(entry IN LISTS names)
    string(REGEX REPLACE "^DLL Name: *" "" dll "${entry}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST allowed)
      string(APPEND problems "\n  ${file} imports ${dll}")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "check_imports: DLLs that a Windows machine lacks:${problems}")
endif()
message(STATUS "check_imports: only Windows' and shipped DLLs are imported")
