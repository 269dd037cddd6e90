# Stateless resets written by ngtcp2 (Debian: libngtcp2-dev); only its packet writer is used.
find_path(TSRL_NGTCP2_INCLUDE_DIR ngtcp2/ngtcp2.h)
find_library(TSRL_NGTCP2_LIBRARY ngtcp2)
if(NOT TSRL_NGTCP2_INCLUDE_DIR OR NOT TSRL_NGTCP2_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
