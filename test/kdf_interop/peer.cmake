# The differential KDF tests run against libgcrypt (Debian: libgcrypt20-dev) and libsodium
# (libsodium-dev).
find_path(TSRL_GCRYPT_INCLUDE_DIR gcrypt.h)
find_library(TSRL_GCRYPT_LIBRARY gcrypt)
find_path(TSRL_SODIUM_INCLUDE_DIR sodium.h)
find_library(TSRL_SODIUM_LIBRARY sodium)
if(NOT TSRL_GCRYPT_INCLUDE_DIR OR NOT TSRL_GCRYPT_LIBRARY OR NOT TSRL_SODIUM_INCLUDE_DIR
   OR NOT TSRL_SODIUM_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
