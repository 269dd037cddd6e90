# The group and signature-scheme code points are checked against botan's TLS tables (Debian:
# libbotan-2-dev) in process, and the names against gnutls-cli's list (Debian: gnutls-bin).
find_path(TSRL_BOTAN_INCLUDE_DIR botan/tls_algos.h PATH_SUFFIXES botan-2)
find_library(TSRL_BOTAN_LIBRARY botan-2)
if(NOT TSRL_BOTAN_INCLUDE_DIR OR NOT TSRL_BOTAN_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
