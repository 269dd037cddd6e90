# The differential tests run against libsodium (Debian: libsodium-dev), nettle with hogweed
# (nettle-dev) and libgcrypt (libgcrypt20-dev).
find_path(TSRL_SODIUM_INCLUDE_DIR sodium.h)
find_library(TSRL_SODIUM_LIBRARY sodium)
find_path(TSRL_NETTLE_INCLUDE_DIR nettle/curve448.h)
find_library(TSRL_NETTLE_LIBRARY nettle)
find_library(TSRL_HOGWEED_LIBRARY hogweed)
find_path(TSRL_GCRYPT_INCLUDE_DIR gcrypt.h)
find_library(TSRL_GCRYPT_LIBRARY gcrypt)
if(NOT TSRL_SODIUM_INCLUDE_DIR OR NOT TSRL_SODIUM_LIBRARY OR NOT TSRL_NETTLE_INCLUDE_DIR
   OR NOT TSRL_NETTLE_LIBRARY OR NOT TSRL_HOGWEED_LIBRARY OR NOT TSRL_GCRYPT_INCLUDE_DIR
   OR NOT TSRL_GCRYPT_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
