# The server runs against GnuTLS's gnutls-cli (gnutls-bin) and botan's TLS client.
find_program(TSRL_GNUTLS_CLI gnutls-cli)
find_program(TSRL_BOTAN botan)
if(NOT TSRL_GNUTLS_CLI OR NOT TSRL_BOTAN)
  set(TEST_PEER_FOUND FALSE)
endif()
# DANE records come from danetool (gnutls-bin).
find_program(TSRL_DANETOOL danetool)
if(NOT TSRL_DANETOOL)
  set(TEST_PEER_FOUND FALSE)
endif()
