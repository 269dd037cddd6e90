# The CMP end-to-end interoperation suite runs GnuTLS's certtool (Debian: gnutls-bin).
find_program(TSRL_CERTTOOL certtool)
if(NOT TSRL_CERTTOOL)
  set(TEST_PEER_FOUND FALSE)
endif()
