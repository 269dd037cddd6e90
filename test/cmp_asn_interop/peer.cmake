# The CMP message interoperation suite reads and writes messages with python3-pyasn1-modules'
# rfc4210 module.
execute_process(COMMAND /usr/bin/python3 -c "import pyasn1_modules.rfc4210"
                RESULT_VARIABLE TSRL_CMP_PEER OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_CMP_PEER EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
