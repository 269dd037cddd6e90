# The certificate-request interoperation suite reads and writes its structures with
# python3-pyasn1-modules (its RFC 4211 module) and signs, encrypts and computes MACs with
# python3-pycryptodome (importable as Cryptodome), both installed for the system's python3.
execute_process(COMMAND /usr/bin/python3 -c "import pyasn1_modules.rfc4211, Cryptodome.Cipher.AES"
                RESULT_VARIABLE TSRL_CRMF_PEERS OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_CRMF_PEERS EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
