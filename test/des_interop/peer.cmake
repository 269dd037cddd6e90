# The password hash runs against the host's crypt(3) (Debian: libcrypt-dev).
find_path(TSRL_CRYPT_INCLUDE_DIR crypt.h)
find_library(TSRL_CRYPT_LIBRARY crypt)
if(NOT TSRL_CRYPT_INCLUDE_DIR OR NOT TSRL_CRYPT_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
