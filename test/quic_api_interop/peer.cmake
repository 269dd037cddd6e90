# The QUIC API against ngtcp2's HTTP/3 server over GnuTLS (Debian: ngtcp2-server, gtlsserver),
# its certificates made by certtool (gnutls-bin) at run time, and against ngtcp2's library over
# GnuTLS in process (libngtcp2-dev, libngtcp2-crypto-gnutls-dev, libgnutls28-dev) through
# test/support's echo server.
find_program(TSRL_GTLSSERVER gtlsserver PATHS /usr/sbin /usr/bin)
find_program(TSRL_CERTTOOL certtool)
find_path(TSRL_NGTCP2_INCLUDE_DIR ngtcp2/ngtcp2_crypto_gnutls.h)
find_library(TSRL_NGTCP2_LIBRARY ngtcp2)
find_library(TSRL_NGTCP2_CRYPTO_ARCHIVE libngtcp2_crypto_gnutls.a)
find_path(TSRL_GNUTLS_INCLUDE_DIR gnutls/gnutls.h)
find_library(TSRL_GNUTLS_LIBRARY gnutls)
if(NOT TSRL_GTLSSERVER OR NOT TSRL_CERTTOOL OR NOT TSRL_NGTCP2_INCLUDE_DIR
   OR NOT TSRL_NGTCP2_LIBRARY OR NOT TSRL_NGTCP2_CRYPTO_ARCHIVE OR NOT TSRL_GNUTLS_INCLUDE_DIR
   OR NOT TSRL_GNUTLS_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
