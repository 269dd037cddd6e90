# Generated keys checked by GMP (python3-gmpy2) through the system's python3.
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_KEYMGMT_PY_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} -c "import gmpy2"
                  RESULT_VARIABLE TSRL_KEYMGMT_PY_RC OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT TSRL_KEYMGMT_PY_RC EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
