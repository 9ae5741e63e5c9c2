# The Debian package: packaging/test.sh builds it with scripts/package.sh (a
# release build of its own in build/package), runs lintian and systemd-analyze
# on it and, as root, installs it, tries the installed program and removes it.
add_test(NAME package COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/test.sh)
set_tests_properties(package PROPERTIES
  TIMEOUT 900
  SKIP_RETURN_CODE 77
  PROCESSORS 4
  LABELS "package")
