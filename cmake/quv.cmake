# quv_test(NAME SOURCES... LIBS ...): a GoogleTest binary registered with ctest.
function(quv_test name)
  if(NOT QUV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # quv_testing (testing/support): temporary directories and environment
  # variables that work the same on every system.
  target_link_libraries(${name} PRIVATE ${T_LIBS} quv_testing GTest::gtest
                                        GTest::gmock GTest::gtest_main)
  target_compile_definitions(
    ${name} PRIVATE QUV_REFERENCE_DIR="${QUV_REFERENCE_DIR}"
                    QUV_BINARY_DIR="${PROJECT_BINARY_DIR}"
                    QUV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The configured reference folder is compiled in as the default; a
  # QUV_REFERENCE_DIR in the environment of ctest reaches the tests and wins.
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator (Wine) every start costs seconds: one ctest test runs
    # the whole binary once.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()
