# The tunnel and proxy exchanges run through tinyproxy (Debian: tinyproxy) with basic
# authentication, started by the tests on a free loopback port.
find_program(TSRL_TINYPROXY tinyproxy)
if(NOT TSRL_TINYPROXY)
  set(TEST_PEER_FOUND FALSE)
endif()
