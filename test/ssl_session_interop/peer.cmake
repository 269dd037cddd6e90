# Our session DER is read, and a session is written, by python3-asn1crypto for the system's
# python3, against its own description of the 26-field structure.
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_ASN1CRYPTO_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} -c "import asn1crypto.core, asn1crypto.x509"
                  RESULT_VARIABLE TSRL_ASN1CRYPTO_RC OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT TSRL_ASN1CRYPTO_RC EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
