# The attribute-certificate suite reads our encodings with python3-asn1crypto and with
# python3-pyasn1 and python3-pyasn1-modules (its RFC 5755 module).
execute_process(COMMAND /usr/bin/python3 -c "import asn1crypto.cms, pyasn1_modules.rfc5755"
                RESULT_VARIABLE TSRL_ACERT_PEERS OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_ACERT_PEERS EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
