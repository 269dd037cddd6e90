# Keys written by gnutls' certtool, read through the decoder chain.
find_program(TSRL_CERTTOOL certtool)
if(NOT TSRL_CERTTOOL)
  set(TEST_PEER_FOUND FALSE)
endif()
