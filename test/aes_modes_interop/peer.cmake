# The differential tests run against libgcrypt (libgcrypt20-dev) and nettle (nettle-dev).
find_path(TSRL_GCRYPT_INCLUDE_DIR gcrypt.h)
find_library(TSRL_GCRYPT_LIBRARY gcrypt)
find_path(TSRL_NETTLE_INCLUDE_DIR nettle/siv-cmac.h)
find_library(TSRL_NETTLE_LIBRARY nettle)
if(NOT TSRL_GCRYPT_INCLUDE_DIR OR NOT TSRL_GCRYPT_LIBRARY OR NOT TSRL_NETTLE_INCLUDE_DIR
   OR NOT TSRL_NETTLE_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
