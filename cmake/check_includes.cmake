# Checks every #include "…" of the C and C++ sources under ROOT against the
# layers of the tree, from the bottom up:
#
#   support/    support/
#   platform/   support/ platform/
#   mls/        support/ platform/ mls/
#   mlsdevice/  support/ platform/ mls/ mlsdevice/
#   internal/   everything above, and internal/
#   cmd/        everything above, and cmd/
#
# A test source (*_test.cc, *_test.c, *_test_child.cc, or a file in a tests/
# folder) may include testing/ as well. testing/ may include every layer;
# bench/ and fuzz/ every layer, testing/ and their own folder. An include
# must name its path from the root of the tree. Fails, naming each
# forbidden include, when any other edge is found, and when there are no
# sources at all (a wrong ROOT).
#
#   cmake -DROOT=<source dir> -P check_includes.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P check_includes.cmake")
endif()

set(layers support platform mls mlsdevice internal cmd)
set(below "")
foreach(layer IN LISTS layers)
  list(APPEND below ${layer})
  set(allowed_${layer} ${below})
endforeach()
set(allowed_testing ${layers} testing)
set(allowed_bench ${layers} testing bench)
set(allowed_fuzz ${layers} testing fuzz)
set(allowed_tests ${layers} testing tests)
set(known ${layers} testing bench fuzz tests)

set(sources "")
foreach(top IN LISTS known)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${ROOT}"
       "${ROOT}/${top}/*.h" "${ROOT}/${top}/*.cc" "${ROOT}/${top}/*.c")
  list(APPEND sources ${found})
endforeach()
list(FILTER sources EXCLUDE REGEX "(^|/)node_modules/")
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C or C++ sources under ${ROOT}")
endif()

set(problems "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" top "${source}")
  set(allowed ${allowed_${top}})
  if(source MATCHES "_test(_child)?\\.cc?$" OR source MATCHES "(^|/)tests/")
    list(APPEND allowed testing)
  endif()
  file(STRINGS "${ROOT}/${source}" lines
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1"
                         included "${line}")
    string(REGEX MATCH "^[^/]+" target "${included}")
    if(NOT included MATCHES "/" OR NOT target IN_LIST known)
      list(APPEND problems
           "${source}: \"${included}\" does not name its path from the root")
    elseif(NOT target IN_LIST allowed)
      list(APPEND problems "${source}: ${top}/ may not include \"${included}\"")
    endif()
  endforeach()
endforeach()

if(problems)
  list(LENGTH problems n)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${n} include(s) against the layers:\n  ${text}")
endif()
message(STATUS "${count} sources, every include within the layers")
