# The differential tests run against libgcrypt (libgcrypt20-dev) and libsodium (libsodium-dev);
# the command-line peers (b2sum, rhash, nettle-hash, botan) are looked up at run time.
find_path(TSRL_GCRYPT_INCLUDE_DIR gcrypt.h)
find_library(TSRL_GCRYPT_LIBRARY gcrypt)
find_path(TSRL_SODIUM_INCLUDE_DIR sodium.h)
find_library(TSRL_SODIUM_LIBRARY sodium)
if(NOT TSRL_GCRYPT_INCLUDE_DIR OR NOT TSRL_GCRYPT_LIBRARY OR NOT TSRL_SODIUM_INCLUDE_DIR
   OR NOT TSRL_SODIUM_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
