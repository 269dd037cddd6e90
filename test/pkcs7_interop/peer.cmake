# The PKCS#7 interoperation suite has GnuTLS's certtool read, verify and make signed messages,
# GnuPG's gpgsm verify our signatures and encrypt and decrypt with us (in a throwaway home it
# makes), and python3's email parser read our S/MIME multipart/signed messages.
find_program(TSRL_PKCS7_CERTTOOL certtool)
find_program(TSRL_PKCS7_GPGSM gpgsm)
find_program(TSRL_PKCS7_GPGCONF gpgconf)
find_program(TSRL_PKCS7_PYTHON python3)
if(NOT TSRL_PKCS7_CERTTOOL OR NOT TSRL_PKCS7_GPGSM OR NOT TSRL_PKCS7_GPGCONF OR NOT TSRL_PKCS7_PYTHON)
  set(TEST_PEER_FOUND FALSE)
endif()
