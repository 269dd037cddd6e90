# The RSA differential runs: nettle's RSA (nettle-dev: libnettle and libhogweed, over GMP) and
# libgcrypt (libgcrypt20-dev) linked in; certtool (gnutls-bin) and botan run as tools, and GMP
# and pycryptodome through the system's python3 (python3-gmpy2, python3-pycryptodome) when
# they are there.
find_path(TSRL_GCRYPT_INCLUDE_DIR gcrypt.h)
find_library(TSRL_GCRYPT_LIBRARY gcrypt)
find_path(TSRL_HOGWEED_INCLUDE_DIR nettle/rsa.h)
find_library(TSRL_HOGWEED_LIBRARY hogweed)
find_library(TSRL_NETTLE_LIBRARY nettle)
find_library(TSRL_GMP_LIBRARY gmp)
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_RSA_PY_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} -c "import gmpy2, Cryptodome.Hash.HMAC"
                  RESULT_VARIABLE TSRL_RSA_PY_RC OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT TSRL_GCRYPT_INCLUDE_DIR OR NOT TSRL_GCRYPT_LIBRARY OR NOT TSRL_HOGWEED_INCLUDE_DIR
   OR NOT TSRL_HOGWEED_LIBRARY OR NOT TSRL_NETTLE_LIBRARY OR NOT TSRL_GMP_LIBRARY
   OR NOT TSRL_RSA_PY_RC EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
