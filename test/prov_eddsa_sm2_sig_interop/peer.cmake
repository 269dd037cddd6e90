# SM2 against libgcrypt (Debian: libgcrypt20-dev) and botan, Ed25519 against botan (its library
# through its C interface, Debian: libbotan-2-dev), both in process.
find_path(TSRL_GCRYPT_INCLUDE_DIR gcrypt.h)
find_library(TSRL_GCRYPT_LIBRARY gcrypt)
find_path(TSRL_BOTAN_INCLUDE_DIR botan/ffi.h PATH_SUFFIXES botan-2)
find_library(TSRL_BOTAN_LIBRARY botan-2)
if(NOT TSRL_GCRYPT_INCLUDE_DIR OR NOT TSRL_GCRYPT_LIBRARY OR NOT TSRL_BOTAN_INCLUDE_DIR
   OR NOT TSRL_BOTAN_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
