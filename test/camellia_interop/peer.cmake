# The differential test runs against nettle (Debian: nettle-dev).
find_path(TSRL_NETTLE_INCLUDE_DIR nettle/camellia.h)
find_library(TSRL_NETTLE_LIBRARY nettle)
if(NOT TSRL_NETTLE_INCLUDE_DIR OR NOT TSRL_NETTLE_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
