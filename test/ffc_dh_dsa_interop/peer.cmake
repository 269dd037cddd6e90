# The differential runs check against GMP (python3-gmpy2), pycryptodome (python3-pycryptodome,
# importable as Cryptodome), both for the system's python3, and libgcrypt (libgcrypt20-dev).
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_FFC_PEERS_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} -c "import gmpy2, Cryptodome.Signature.DSS"
                  RESULT_VARIABLE TSRL_FFC_PEERS_RC OUTPUT_QUIET ERROR_QUIET)
endif()
find_path(TSRL_GCRYPT_INCLUDE_DIR gcrypt.h)
find_library(TSRL_GCRYPT_LIBRARY gcrypt)
if(NOT TSRL_FFC_PEERS_RC EQUAL 0 OR NOT TSRL_GCRYPT_INCLUDE_DIR OR NOT TSRL_GCRYPT_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
