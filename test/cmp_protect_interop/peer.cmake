# The CMP protection interoperation suite checks our signatures with pycryptodome (RSA, ECDSA)
# and nettle's EdDSA (through ctypes), reading certificates with python3-asn1crypto.
execute_process(
  COMMAND /usr/bin/python3 -c
          "import ctypes, ctypes.util, asn1crypto.x509, Cryptodome.Signature.DSS; assert ctypes.CDLL(ctypes.util.find_library('hogweed')).nettle_ed448_shake256_verify"
  RESULT_VARIABLE TSRL_CMP_SIG_PEER OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_CMP_SIG_PEER EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
