# Browser tests: the real server binary driven by Debian's Chromium through
# playwright-core (e2e/). scripts/test.sh installs e2e/node_modules; without
# it, or without Chromium, the run reports itself skipped (exit code 77)
# unless PALAVERIX_E2E_REQUIRED is set, as scripts/test.sh does.
find_program(PALAVERIX_NODE node)

# The runner e2e/`script` as the test `name`, on the program just built; and
# once more as `name`_io0 with the socket layer on the engine's thread
# (PALAVERIX_TEST_IO_THREADS=0, which e2e/lib/server.mjs writes into the
# settings as IoThreads=0).
function(palaverix_add_browser_test name script timeout)
  foreach(test ${name} ${name}_io0)
    add_test(NAME ${test}
      COMMAND ${PALAVERIX_NODE} ${CMAKE_SOURCE_DIR}/e2e/${script} $<TARGET_FILE:palaverix>
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
    set_tests_properties(${test} PROPERTIES
      TIMEOUT ${timeout}
      SKIP_RETURN_CODE 77
      PROCESSORS 2
      LABELS "e2e")
  endforeach()
  set_tests_properties(${name}_io0 PROPERTIES
    ENVIRONMENT PALAVERIX_TEST_IO_THREADS=0
    LABELS "e2e;io0")
endfunction()

if(PALAVERIX_NODE)
  palaverix_add_browser_test(e2e_browser run.mjs 360)
  # The shipped pages on a phone-sized touch screen.
  palaverix_add_browser_test(e2e_phone phone.mjs 240)
  # Behind nginx with TLS: the shipped contrib/nginx-palaverix.conf in front
  # of the server, a certificate made by openssl for the run.
  palaverix_add_browser_test(e2e_proxy run-proxy.mjs 120)
  # The operator's console: a password set with the command, sign-in, a
  # forum, a post, a removal and a ban kept over a new start, a setting
  # changed and saved, sign-out; visitors from three loopback addresses.
  palaverix_add_browser_test(e2e_console run-console.mjs 240)
  # The shipped pages and the console under axe-core: no finding of impact
  # critical or serious. The pages' markup is the same with either socket
  # layer, so this one runs once.
  add_test(NAME e2e_a11y
    COMMAND ${PALAVERIX_NODE} ${CMAKE_SOURCE_DIR}/e2e/run-a11y.mjs $<TARGET_FILE:palaverix>
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
  set_tests_properties(e2e_a11y PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77 PROCESSORS 2 LABELS "e2e")
  # The console's Overview: its figures and its charts right after start
  # and after ten visitors came, at 1280 and 390 px, under axe-core. The
  # charts are the same with either socket layer: it runs once.
  add_test(NAME e2e_overview
    COMMAND ${PALAVERIX_NODE} ${CMAKE_SOURCE_DIR}/e2e/run-overview.mjs $<TARGET_FILE:palaverix>
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
  set_tests_properties(e2e_overview PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 PROCESSORS 2 LABELS "e2e")
else()
  message(STATUS "node not found: the browser tests in e2e/ are not registered")
endif()

# A chat page over a slow line: the real server seen from a network namespace
# of its own through a rate-limited veth pair (tests/net/shaped_link.py).
# Needs root and iproute2; without them the test fails and says why.
find_program(PALAVERIX_PYTHON3 python3 HINTS /usr/bin)
if(NOT PALAVERIX_PYTHON3)
  set(PALAVERIX_PYTHON3 python3)
endif()
# shaped_link_io0 runs it with the socket layer on the engine's thread.
foreach(test shaped_link shaped_link_io0)
  add_test(NAME ${test}
    COMMAND ${PALAVERIX_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/net/shaped_link.py
            $<TARGET_FILE:palaverix> ${CMAKE_SOURCE_DIR}/templates)
  set_tests_properties(${test} PROPERTIES
    TIMEOUT 180
    LABELS "net;shaped-link")
endforeach()
set_tests_properties(shaped_link_io0 PROPERTIES
  ENVIRONMENT PALAVERIX_TEST_IO_THREADS=0
  LABELS "net;shaped-link;io0")

# clang-tidy-14 over src/ with the checks of .clang-tidy, on this build's
# compile commands, the files in parallel; any warning fails the test. The
# compile commands are GCC's: warning options clang does not know are no
# finding.
find_program(PALAVERIX_RUN_CLANG_TIDY run-clang-tidy-14)
find_program(PALAVERIX_CLANG_TIDY clang-tidy-14)
if(PALAVERIX_RUN_CLANG_TIDY AND PALAVERIX_CLANG_TIDY)
  add_test(NAME clang_tidy
    COMMAND ${PALAVERIX_RUN_CLANG_TIDY} -clang-tidy-binary ${PALAVERIX_CLANG_TIDY}
            -p ${CMAKE_BINARY_DIR} -j 4 -quiet -extra-arg=-Wno-unknown-warning-option
            "^${CMAKE_SOURCE_DIR}/src/")
else()
  add_test(NAME clang_tidy
    COMMAND ${CMAKE_COMMAND} -E echo "clang-tidy-14 is missing: bash scripts/setup.sh installs it")
  set_tests_properties(clang_tidy PROPERTIES WILL_FAIL TRUE)
endif()
set_tests_properties(clang_tidy PROPERTIES TIMEOUT 300 PROCESSORS 4 LABELS "lint")

# Clang's thread-safety analysis (-Wthread-safety as an error) over the
# socket layer, src/qt/, on this build's compile commands: what a mutex
# guards (src/qt/mutex.h) is touched only with its lock. Syntax only, a few
# seconds. The CMake option PALAVERIX_THREAD_SAFETY checks a whole Clang
# build the same way.
find_program(PALAVERIX_CLANGXX clang++-14)
if(PALAVERIX_CLANGXX)
  add_test(NAME thread_safety
    COMMAND ${PALAVERIX_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/thread_safety.py
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PALAVERIX_CLANGXX})
else()
  add_test(NAME thread_safety
    COMMAND ${CMAKE_COMMAND} -E echo "clang++-14 is missing: bash scripts/setup.sh installs it")
  set_tests_properties(thread_safety PROPERTIES WILL_FAIL TRUE)
endif()
set_tests_properties(thread_safety PROPERTIES TIMEOUT 120 PROCESSORS 4 LABELS "lint")

# The floors of src/: no file includes one from a higher floor, Qt Network
# stays in src/qt/ and the engine library links none of it (tests/layers.py).
add_test(NAME layers
  COMMAND ${PALAVERIX_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/layers.py ${CMAKE_SOURCE_DIR})
set_tests_properties(layers PROPERTIES TIMEOUT 60 LABELS "lint")
