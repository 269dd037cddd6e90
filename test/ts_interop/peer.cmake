# The time-stamp interoperation suite reads and writes its structures with python3-asn1crypto
# (its RFC 3161 tsp module) and python3-pyasn1-modules (rfc3161), and signs the tokens of its own
# authority with python3-pycryptodome.
execute_process(COMMAND /usr/bin/python3 -c
                        "import asn1crypto.tsp, pyasn1_modules.rfc3161, Cryptodome.Signature.DSS"
                RESULT_VARIABLE TSRL_TS_PEERS OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_TS_PEERS EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
