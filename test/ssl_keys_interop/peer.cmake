# The key derivations are checked against a model over python3-pycryptodome
# (Debian: python3-pycryptodome), which is installed for the system's python3.
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_CRYPTODOME_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} -c "import Cryptodome.Cipher.AES"
                  RESULT_VARIABLE TSRL_CRYPTODOME_RC OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT TSRL_CRYPTODOME_RC EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
