# Keys, PrivateKeyInfo and certificates made and read by GnuTLS's certtool (Debian: gnutls-bin);
# signed key-generation forms parsed by pyasn1.
find_program(TSRL_CERTTOOL certtool)
if(NOT TSRL_CERTTOOL)
  set(TEST_PEER_FOUND FALSE)
endif()
