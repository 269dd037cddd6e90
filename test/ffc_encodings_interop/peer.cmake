# The DH domain encodings run against GnuTLS's certtool (Debian: gnutls-bin), which generates
# PKCS#3 domains, and dumpasn1, which parses the DER this library writes.
find_program(TSRL_CERTTOOL certtool)
find_program(TSRL_DUMPASN1 dumpasn1)
if(NOT TSRL_CERTTOOL OR NOT TSRL_DUMPASN1)
  set(TEST_PEER_FOUND FALSE)
endif()
