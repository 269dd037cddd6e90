# SCTs signed at run time by the independent model of test/ct/fixtures/sct_model.py
# (python3-ecdsa, python3-asn1crypto, python3-pycryptodome) over certificates certtool
# (gnutls-bin) makes here.
find_program(TSRL_CERTTOOL certtool)
execute_process(COMMAND /usr/bin/python3 -c "import ecdsa, asn1crypto.x509, Cryptodome.Hash.SHA256"
                RESULT_VARIABLE tsrl_ct_model_missing OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_CERTTOOL OR tsrl_ct_model_missing)
  set(TEST_PEER_FOUND FALSE)
endif()
