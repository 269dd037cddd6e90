# The OCSP suite's peer is GnuTLS's ocsptool (Debian: gnutls-bin), run by the tests.
find_program(TSRL_OCSPTOOL ocsptool PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TSRL_OCSPTOOL)
  set(TEST_PEER_FOUND FALSE)
endif()
