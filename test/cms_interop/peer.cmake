# The CMS interoperation suite reads our encodings with python3-asn1crypto (its RFC 5652 cms
# module) and has GnuTLS's certtool verify the signed messages we re-encode.
execute_process(COMMAND /usr/bin/python3 -c "import asn1crypto.cms"
                RESULT_VARIABLE TSRL_CMS_ASN1CRYPTO OUTPUT_QUIET ERROR_QUIET)
find_program(TSRL_CMS_CERTTOOL certtool)
if(NOT TSRL_CMS_ASN1CRYPTO EQUAL 0 OR NOT TSRL_CMS_CERTTOOL)
  set(TEST_PEER_FOUND FALSE)
endif()
