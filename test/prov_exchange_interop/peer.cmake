# The differential tests run against libsodium (Debian: libsodium-dev) and libgcrypt
# (libgcrypt20-dev).
find_path(TSRL_SODIUM_INCLUDE_DIR sodium.h)
find_library(TSRL_SODIUM_LIBRARY sodium)
find_path(TSRL_GCRYPT_INCLUDE_DIR gcrypt.h)
find_library(TSRL_GCRYPT_LIBRARY gcrypt)
if(NOT TSRL_SODIUM_INCLUDE_DIR OR NOT TSRL_SODIUM_LIBRARY OR NOT TSRL_GCRYPT_INCLUDE_DIR
   OR NOT TSRL_GCRYPT_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
