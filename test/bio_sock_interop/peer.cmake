# The exchanges run against socat (Debian: socat) as a TCP echo server and client.
find_program(TSRL_SOCAT socat)
if(NOT TSRL_SOCAT)
  set(TEST_PEER_FOUND FALSE)
endif()
