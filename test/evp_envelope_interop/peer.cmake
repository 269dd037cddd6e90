# The envelope and sign-final runs check against python3-pycryptodome (Debian:
# python3-pycryptodome, importable as Cryptodome), installed for the system's python3.
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_PYCRYPTODOME_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} -c "import Cryptodome.Cipher.PKCS1_v1_5"
                  RESULT_VARIABLE TSRL_PYCRYPTODOME_RC OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT TSRL_PYCRYPTODOME_RC EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
