# The PKCS#7 interoperation suite has GnuTLS's certtool read and verify what we encode.
find_program(TSRL_PKCS7_CERTTOOL certtool)
if(NOT TSRL_PKCS7_CERTTOOL)
  set(TEST_PEER_FOUND FALSE)
endif()
