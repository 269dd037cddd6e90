# The SRP suite's peers are GnuTLS's gnutls-cli and gnutls-serv, with verifier files made by its
# srptool (Debian: gnutls-bin), run by the tests.
find_program(TSRL_GNUTLS_CLI gnutls-cli)
find_program(TSRL_GNUTLS_SERV gnutls-serv PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TSRL_SRPTOOL srptool)
if(NOT TSRL_GNUTLS_CLI OR NOT TSRL_GNUTLS_SERV OR NOT TSRL_SRPTOOL)
  set(TEST_PEER_FOUND FALSE)
endif()
