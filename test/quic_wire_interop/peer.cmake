# The transport-parameter tests run against ngtcp2's public codec (Debian: libngtcp2-dev).
find_path(TSRL_NGTCP2_INCLUDE_DIR ngtcp2/ngtcp2.h)
find_library(TSRL_NGTCP2_LIBRARY ngtcp2)
if(NOT TSRL_NGTCP2_INCLUDE_DIR OR NOT TSRL_NGTCP2_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
