# The policy suite runs GnuTLS's certtool (Debian: gnutls-bin) and its RFC 5280 model in python3.
find_program(TSRL_CERTTOOL certtool)
find_program(TSRL_PYTHON3 python3)
if(NOT TSRL_CERTTOOL OR NOT TSRL_PYTHON3)
  set(TEST_PEER_FOUND FALSE)
endif()
