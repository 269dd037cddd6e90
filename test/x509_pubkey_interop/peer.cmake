# Public keys written and read by GnuTLS's certtool (Debian: gnutls-bin); botan, python3-ecdsa and
# asn1crypto are used when present.
find_program(TSRL_CERTTOOL certtool)
if(NOT TSRL_CERTTOOL)
  set(TEST_PEER_FOUND FALSE)
endif()
