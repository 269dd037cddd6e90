# The connection object's shutdown and settings against ngtcp2's server over GnuTLS (Debian:
# libngtcp2-dev, libngtcp2-crypto-gnutls-dev, libgnutls28-dev), run in process by test/support's
# echo server.
find_path(TSRL_NGTCP2_INCLUDE_DIR ngtcp2/ngtcp2_crypto_gnutls.h)
find_library(TSRL_NGTCP2_LIBRARY ngtcp2)
find_library(TSRL_NGTCP2_CRYPTO_ARCHIVE libngtcp2_crypto_gnutls.a)
find_path(TSRL_GNUTLS_INCLUDE_DIR gnutls/gnutls.h)
find_library(TSRL_GNUTLS_LIBRARY gnutls)
if(NOT TSRL_NGTCP2_INCLUDE_DIR OR NOT TSRL_NGTCP2_LIBRARY OR NOT TSRL_NGTCP2_CRYPTO_ARCHIVE
   OR NOT TSRL_GNUTLS_INCLUDE_DIR OR NOT TSRL_GNUTLS_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
