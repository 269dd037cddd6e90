# The RSA signature peers: nettle's RSA (nettle-dev: libnettle and libhogweed, over GMP) linked
# in, and botan (botan) run as a tool when it is installed.
find_path(TSRL_HOGWEED_INCLUDE_DIR nettle/rsa.h)
find_library(TSRL_HOGWEED_LIBRARY hogweed)
find_library(TSRL_NETTLE_LIBRARY nettle)
find_library(TSRL_GMP_LIBRARY gmp)
if(NOT TSRL_HOGWEED_INCLUDE_DIR OR NOT TSRL_HOGWEED_LIBRARY OR NOT TSRL_NETTLE_LIBRARY
   OR NOT TSRL_GMP_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
