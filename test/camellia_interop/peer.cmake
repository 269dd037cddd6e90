# The differential tests run against nettle (Debian: nettle-dev) and libgcrypt
# (libgcrypt20-dev).
find_path(TSRL_NETTLE_INCLUDE_DIR nettle/camellia.h)
find_library(TSRL_NETTLE_LIBRARY nettle)
find_path(TSRL_GCRYPT_INCLUDE_DIR gcrypt.h)
find_library(TSRL_GCRYPT_LIBRARY gcrypt)
if(NOT TSRL_NETTLE_INCLUDE_DIR OR NOT TSRL_NETTLE_LIBRARY OR NOT TSRL_GCRYPT_INCLUDE_DIR
   OR NOT TSRL_GCRYPT_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
