# Character strings and names against independent peers: python3's codecs (utf-8, utf-16-be,
# utf-32-be) as a differential oracle, and certtool (gnutls-bin), which makes the certificates
# and prints their subjects in RFC 4514 form.
find_program(TSRL_STR_CERTTOOL certtool)
if(NOT TSRL_STR_CERTTOOL)
  set(TEST_PEER_FOUND FALSE)
endif()
