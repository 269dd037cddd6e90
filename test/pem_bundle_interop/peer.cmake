# Certificate files of certtool (gnutls-bin; its cases skip with a message when it is missing)
# and structures built with python3-pyasn1 and armoured with python3-asn1crypto (bundle_peer.py).
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_BUNDLE_PEER_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/bundle_peer.py check
                  RESULT_VARIABLE TSRL_BUNDLE_PEER_RC OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT TSRL_BUNDLE_PEER_RC EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
