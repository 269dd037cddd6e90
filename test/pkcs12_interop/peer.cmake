# PKCS#12 files both ways with GnuTLS's certtool (Debian: gnutls-bin), and PBMAC1 checked by a
# model of RFC 9579 over python3-pycryptodome and python3-asn1crypto.
find_program(TSRL_P12_CERTTOOL certtool)
execute_process(COMMAND /usr/bin/python3 -c "import Cryptodome.Protocol.KDF, asn1crypto.pkcs12"
                RESULT_VARIABLE tsrl_p12_python_missing OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_P12_CERTTOOL OR tsrl_p12_python_missing)
  set(TEST_PEER_FOUND FALSE)
endif()
