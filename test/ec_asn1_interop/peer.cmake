# Our DER is read by certtool (Debian: gnutls-bin), and by python3-ecdsa and python3-asn1crypto
# for the system's python3; certtool's keys are read here.
find_program(TSRL_CERTTOOL certtool)
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_PY_PEERS_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} -c "import ecdsa, asn1crypto"
                  RESULT_VARIABLE TSRL_PY_PEERS_RC OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT TSRL_CERTTOOL OR NOT TSRL_PY_PEERS_RC EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
