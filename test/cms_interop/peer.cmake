# The CMS interoperation suite reads our encodings with python3-asn1crypto (its RFC 5652 cms
# module) and has GnuTLS's certtool verify the signed messages we re-encode.
execute_process(COMMAND /usr/bin/python3 -c "import asn1crypto.cms"
                RESULT_VARIABLE TSRL_CMS_ASN1CRYPTO OUTPUT_QUIET ERROR_QUIET)
find_program(TSRL_CMS_CERTTOOL certtool)
# The signed-data tests also run gpgsm (and gpgconf to stop its agent).
find_program(TSRL_CMS_GPGSM gpgsm)
find_program(TSRL_CMS_GPGCONF gpgconf)
if(NOT TSRL_CMS_ASN1CRYPTO EQUAL 0 OR NOT TSRL_CMS_CERTTOOL OR NOT TSRL_CMS_GPGSM
   OR NOT TSRL_CMS_GPGCONF)
  set(TEST_PEER_FOUND FALSE)
endif()
# The enveloping tests also run gpgsm and pycryptodome.
find_program(TSRL_CMS_GPGSM gpgsm)
execute_process(COMMAND /usr/bin/python3 -c "import Cryptodome.Cipher.AES"
                RESULT_VARIABLE TSRL_CMS_PYCRYPTODOME OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_CMS_GPGSM OR NOT TSRL_CMS_PYCRYPTODOME EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
