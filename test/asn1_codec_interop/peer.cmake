# The template codec against independent peers: certtool (gnutls-bin) makes the certificates,
# keys and requests; python3-pyasn1 writes BER and python3-asn1crypto DER SET OFs (the first
# interpreter that has both runs them); asn1Decoding (libtasn1-bin), when present, parses what
# the encoder writes.
find_program(TSRL_CERTTOOL certtool)
set(TSRL_CODEC_PYTHON "")
foreach(py ${Python3_EXECUTABLE} /usr/bin/python3)
  execute_process(COMMAND ${py} -c "import pyasn1.codec.ber.encoder, asn1crypto.core"
                  RESULT_VARIABLE tsrl_codec_py_missing OUTPUT_QUIET ERROR_QUIET)
  if(NOT tsrl_codec_py_missing)
    set(TSRL_CODEC_PYTHON ${py})
    break()
  endif()
endforeach()
if(NOT TSRL_CERTTOOL OR NOT TSRL_CODEC_PYTHON)
  set(TEST_PEER_FOUND FALSE)
endif()
