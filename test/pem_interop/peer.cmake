# The legacy PEM encryption against python3-pycryptodome (its PEM module, and a model of the
# scheme built from its MD5 and block ciphers) and certtool (gnutls-bin), which reads such keys;
# the certtool cases skip with a message when it is missing. Key blobs and PVK files against a
# model of their layout on pycryptodome's keys, SHA-1 and ARC4 (blob_peer.py). The typed readers
# and writers on files of certtool, pycryptodome and python3-asn1crypto (typed_peer.py).
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_PEM_PEER_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/pem_peer.py check
                  RESULT_VARIABLE TSRL_PEM_PEER_RC OUTPUT_QUIET ERROR_QUIET)
  if(TSRL_PEM_PEER_RC EQUAL 0)
    execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/typed_peer.py check
                    RESULT_VARIABLE TSRL_PEM_PEER_RC OUTPUT_QUIET ERROR_QUIET)
  endif()
endif()
if(NOT TSRL_PEM_PEER_RC EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
