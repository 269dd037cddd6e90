# The name and public-key suites run GnuTLS's certtool (Debian: gnutls-bin) and a model over
# python3-pyasn1, python3-pycryptodome and python3-asn1crypto.
find_program(TSRL_CERTTOOL certtool)
execute_process(COMMAND /usr/bin/python3 -c "import pyasn1, Cryptodome, asn1crypto"
                RESULT_VARIABLE tsrl_x509_peers_missing OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_CERTTOOL OR tsrl_x509_peers_missing)
  set(TEST_PEER_FOUND FALSE)
endif()
