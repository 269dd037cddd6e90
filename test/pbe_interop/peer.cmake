# Encrypted PKCS#8 keys from and for gnutls' certtool and botan; EVP_BytesToKey and the digest
# filter against nettle-hash; the base64 filter against coreutils' base64.
find_program(TSRL_CERTTOOL certtool)
find_program(TSRL_BOTAN botan)
find_program(TSRL_NETTLE_HASH nettle-hash)
find_program(TSRL_BASE64 base64)
if(NOT TSRL_CERTTOOL OR NOT TSRL_BOTAN OR NOT TSRL_NETTLE_HASH OR NOT TSRL_BASE64)
  set(TEST_PEER_FOUND FALSE)
endif()
