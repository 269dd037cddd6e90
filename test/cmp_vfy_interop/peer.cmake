# The CMP validation interoperation suite checks messages that pyasn1-modules' rfc4210 and
# rfc4211 modules build and pycryptodome signs or MACs.
execute_process(
  COMMAND /usr/bin/python3 -c
          "import pyasn1_modules.rfc4210, pyasn1_modules.rfc4211, Cryptodome.Signature.DSS"
  RESULT_VARIABLE TSRL_CMP_VFY_PEER OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_CMP_VFY_PEER EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
