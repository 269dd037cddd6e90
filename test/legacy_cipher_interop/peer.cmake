# The differential runs check against libgcrypt (Debian: libgcrypt20-dev) and, through the
# system's python3, python3-pycryptodome.
find_path(TSRL_GCRYPT_INCLUDE_DIR gcrypt.h)
find_library(TSRL_GCRYPT_LIBRARY gcrypt)
if(NOT TSRL_GCRYPT_INCLUDE_DIR OR NOT TSRL_GCRYPT_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
