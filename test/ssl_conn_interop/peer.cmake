# The connection suite's peer is gnutls-serv (Debian: gnutls-bin), run by the tests through the
# client suite's server helper.
find_program(TSRL_GNUTLS_SERV gnutls-serv PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TSRL_GNUTLS_SERV)
  set(TEST_PEER_FOUND FALSE)
endif()
