# The differential runs check against GMP through python3-gmpy2 (Debian: python3-gmpy2), which is
# installed for the system's python3.
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_GMPY2_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} -c "import gmpy2" RESULT_VARIABLE TSRL_GMPY2_RC
                  OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT TSRL_GMPY2_RC EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
