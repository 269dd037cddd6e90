# The AlgorithmIdentifier encodings are compared with python3-pyasn1's DER encoder (Debian:
# python3-pyasn1).
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pyasn1.codec.der.encoder"
                RESULT_VARIABLE tsrl_pyasn1_missing OUTPUT_QUIET ERROR_QUIET)
if(tsrl_pyasn1_missing)
  set(TEST_PEER_FOUND FALSE)
endif()
