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
    # the whole binary once. Under Wine a binary that crashes may still end
    # with exit code 0, so the output counts too: a failed case, or Wine's
    # report of a crash, fails the test.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800
      FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]|Unhandled exception")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()

# quv_check_layers(FOLDER...): the folders in the order of the layers, from
# the bottom up. Fails the configure step when a library of one folder (or
# of a folder below it) links a library of a folder that comes later in the
# list. Executables are left out: nothing links them, and every test links
# the test helpers of testing/.
function(quv_check_layers)
  set(rank 0)
  set(libraries)
  foreach(folder IN LISTS ARGN)
    set(pending "${PROJECT_SOURCE_DIR}/${folder}")
    while(pending)
      list(POP_FRONT pending dir)
      get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
      list(APPEND pending ${subdirs})
      get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target IN LISTS targets)
        set(folder_of_${target} "${folder}")
        set(rank_of_${target} ${rank})
        get_target_property(type ${target} TYPE)
        if(type MATCHES "_LIBRARY$")
          list(APPEND libraries ${target})
        endif()
      endforeach()
    endwhile()
    math(EXPR rank "${rank} + 1")
  endforeach()
  foreach(target IN LISTS libraries)
    get_target_property(type ${target} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      list(APPEND links ${direct})
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    list(APPEND links ${interface})
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(DEFINED rank_of_${link} AND
         rank_of_${link} GREATER rank_of_${target})
        message(FATAL_ERROR
          "${target} (${folder_of_${target}}) links ${link} of "
          "${folder_of_${link}}, which comes later in QUV_FOLDERS: list the "
          "folders from the bottom layer up")
      endif()
    endforeach()
  endforeach()
endfunction()

# quv_windows_resources(TARGET [DESCRIPTION text] [MANIFEST]): the Windows
# resources of a program or DLL (nothing on other systems). DESCRIPTION adds
# the version resource: file and product version, the product name and the
# description that Windows shows in the file's properties. MANIFEST, for a
# program, adds the application manifest of cmake/windows (supported
# systems, asInvoker, UTF-8 as the ANSI code page).
function(quv_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "MANIFEST" "DESCRIPTION" "" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/cmake/windows)
  set(QUV_RC_MANIFEST "")
  if(R_MANIFEST)
    # Resource 1 of type 24 (RT_MANIFEST): the manifest a program's process
    # starts with.
    set(QUV_RC_MANIFEST "1 24 \"${dir}/program.manifest\"")
  endif()
  set(QUV_RC_VERSION "")
  if(R_DESCRIPTION)
    get_target_property(type ${target} TYPE)
    set(QUV_RC_FILETYPE VFT_DLL)
    if(type STREQUAL "EXECUTABLE")
      set(QUV_RC_FILETYPE VFT_APP)
    endif()
    set(QUV_RC_DESCRIPTION "${R_DESCRIPTION}")
    set(QUV_RC_TARGET ${target})
    file(READ ${dir}/version.rc.in version)
    string(CONFIGURE "${version}" QUV_RC_VERSION @ONLY)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${dir}/resources.rc.in ${rc}.in @ONLY)
  # The file names come from the target, through generator expressions.
  file(GENERATE OUTPUT ${rc} INPUT ${rc}.in TARGET ${target})
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
                              ${dir}/program.manifest)
endfunction()
