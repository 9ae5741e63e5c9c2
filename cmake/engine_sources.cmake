# The engine's sources, every floor below the Qt adapters, in
# PALAVERIX_ENGINE_SOURCES. The program's build and the fuzz build
# (fuzz/CMakeLists.txt) both compile the engine from this one list.
get_filename_component(PALAVERIX_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(GLOB_RECURSE PALAVERIX_ENGINE_SOURCES CONFIGURE_DEPENDS
  ${PALAVERIX_SOURCE_ROOT}/src/base/*.cpp
  ${PALAVERIX_SOURCE_ROOT}/src/rules/*.cpp
  ${PALAVERIX_SOURCE_ROOT}/src/core/*.cpp
  ${PALAVERIX_SOURCE_ROOT}/src/net/*.cpp
  ${PALAVERIX_SOURCE_ROOT}/src/http/*.cpp
  ${PALAVERIX_SOURCE_ROOT}/src/console/*.cpp
  ${PALAVERIX_SOURCE_ROOT}/src/chat/*.cpp
  ${PALAVERIX_SOURCE_ROOT}/src/stats/*.cpp)
