# The client suite's peers are gnutls-serv (Debian: gnutls-bin) and botan's tls_server
# (Debian: botan), run by the tests.
find_program(TSRL_GNUTLS_SERV gnutls-serv PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TSRL_GNUTLS_SERV)
  set(TEST_PEER_FOUND FALSE)
endif()
find_program(TSRL_BOTAN_CLI botan PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TSRL_BOTAN_CLI)
  set(TEST_PEER_FOUND FALSE)
endif()
