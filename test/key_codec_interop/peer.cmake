# Keys made by gnutls' certtool (and botan, whose cases skip with a message when it is missing).
find_program(TSRL_CERTTOOL certtool)
if(NOT TSRL_CERTTOOL)
  set(TEST_PEER_FOUND FALSE)
endif()
