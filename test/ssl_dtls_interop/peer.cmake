# The DTLS suite's peers are GnuTLS's gnutls-serv and gnutls-cli (Debian: gnutls-bin) and
# botan's tls_server and tls_client (Debian: botan), run over UDP by the tests.
find_program(TSRL_GNUTLS_SERV gnutls-serv PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TSRL_GNUTLS_CLI gnutls-cli PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TSRL_GNUTLS_SERV OR NOT TSRL_GNUTLS_CLI)
  set(TEST_PEER_FOUND FALSE)
endif()
find_program(TSRL_BOTAN_CLI botan PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TSRL_BOTAN_CLI)
  set(TEST_PEER_FOUND FALSE)
endif()
