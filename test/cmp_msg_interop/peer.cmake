# The CMP construction interoperation suite reads the messages we build with
# python3-pyasn1-modules' rfc4210 and rfc4211 modules (through test/cmp_asn_interop/cmp_peer.py).
execute_process(COMMAND /usr/bin/python3 -c "import pyasn1_modules.rfc4210, pyasn1_modules.rfc4211"
                RESULT_VARIABLE TSRL_CMP_MSG_PEER OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_CMP_MSG_PEER EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
