# Reports whether the reference vectors are where the tests look for them:
# QUV_REFERENCE_DIR from the environment when set, else the configured
# folder (-DDEFAULT=...). When they are missing, the vector tests skip
# themselves; this test then says so in the summary (it counts as skipped),
# and fails under CI=true.
if(DEFINED ENV{QUV_REFERENCE_DIR} AND NOT "$ENV{QUV_REFERENCE_DIR}" STREQUAL "")
  set(dir "$ENV{QUV_REFERENCE_DIR}")
else()
  set(dir "${DEFAULT}")
endif()
if(IS_DIRECTORY "${dir}/mls-test-vectors")
  message("reference vectors found in ${dir}")
  return()
endif()
set(text "vectors skipped: no mls-test-vectors folder in \"${dir}\"; set QUV_REFERENCE_DIR (environment or CMake cache) to the reference folder")
if("$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "${text}")
endif()
message("${text}")
