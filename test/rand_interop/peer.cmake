# The live-output check runs rngtest (Debian: rng-tools5).
find_program(TSRL_RNGTEST rngtest)
if(NOT TSRL_RNGTEST)
  set(TEST_PEER_FOUND FALSE)
endif()
