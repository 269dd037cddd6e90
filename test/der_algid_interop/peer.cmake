# The writers' output is parsed by dumpasn1 (Debian: dumpasn1).
find_program(TSRL_DUMPASN1 dumpasn1)
if(NOT TSRL_DUMPASN1)
  set(TEST_PEER_FOUND FALSE)
endif()
