# Browser tests: the real server binary driven by Debian's Chromium through
# playwright-core (e2e/). scripts/test.sh installs e2e/node_modules; without
# it, or without Chromium, the run reports itself skipped (exit code 77)
# unless PALAVERIX_E2E_REQUIRED is set, as scripts/test.sh does.
find_program(PALAVERIX_NODE node)
if(PALAVERIX_NODE)
  add_test(NAME e2e_browser
    COMMAND ${PALAVERIX_NODE} ${CMAKE_SOURCE_DIR}/e2e/run.mjs $<TARGET_FILE:palaverix>
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
  set_tests_properties(e2e_browser PROPERTIES
    TIMEOUT 240
    SKIP_RETURN_CODE 77
    PROCESSORS 2
    LABELS "e2e")
else()
  message(STATUS "node not found: the browser tests in e2e/ are not registered")
endif()

# The shipped pages on a phone-sized touch screen (e2e/phone.mjs).
if(PALAVERIX_NODE)
  add_test(NAME e2e_phone
    COMMAND ${PALAVERIX_NODE} ${CMAKE_SOURCE_DIR}/e2e/phone.mjs $<TARGET_FILE:palaverix>
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
  set_tests_properties(e2e_phone PROPERTIES
    TIMEOUT 240
    SKIP_RETURN_CODE 77
    PROCESSORS 2
    LABELS "e2e")
endif()

# Behind nginx with TLS: the shipped contrib/nginx-palaverix.conf in front of
# the server, a certificate made by openssl for the run (e2e/run-proxy.mjs).
if(PALAVERIX_NODE)
  add_test(NAME e2e_proxy
    COMMAND ${PALAVERIX_NODE} ${CMAKE_SOURCE_DIR}/e2e/run-proxy.mjs $<TARGET_FILE:palaverix>
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
  set_tests_properties(e2e_proxy PROPERTIES
    TIMEOUT 120
    SKIP_RETURN_CODE 77
    PROCESSORS 2
    LABELS "e2e")
endif()
