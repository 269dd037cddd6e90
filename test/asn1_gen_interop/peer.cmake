# The generator's output read by independent decoders: dumpasn1 (Debian: dumpasn1) and
# python3-pyasn1's DER decoder.
find_program(TSRL_DUMPASN1 dumpasn1)
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pyasn1.codec.der.decoder"
                RESULT_VARIABLE tsrl_gen_pyasn1_missing OUTPUT_QUIET ERROR_QUIET)
if(NOT TSRL_DUMPASN1 OR tsrl_gen_pyasn1_missing)
  set(TEST_PEER_FOUND FALSE)
endif()
