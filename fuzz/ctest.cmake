# The fuzz targets as one test: fuzz/run.sh builds them with clang into
# build/fuzz and runs each for FUZZ_SECONDS (60 by default). Include this
# file from tests/CMakeLists.txt.
add_test(NAME fuzz COMMAND bash ${CMAKE_SOURCE_DIR}/fuzz/run.sh)
# Its build makes warnings errors as this one does.
set_tests_properties(fuzz PROPERTIES TIMEOUT 1800 LABELS fuzz RUN_SERIAL TRUE
  ENVIRONMENT "PALAVERIX_WERROR=${PALAVERIX_WERROR}")
