# The header codec, the header-protection masks and the Retry tag against ngtcp2 (Debian:
# libngtcp2-dev and libngtcp2-crypto-gnutls-dev, whose ciphers are gnutls's: libgnutls28-dev).
# The crypto helpers are linked from their static archive, as the key derivation's cross-check
# links them.
find_path(TSRL_NGTCP2_INCLUDE_DIR ngtcp2/ngtcp2_crypto.h)
find_library(TSRL_NGTCP2_LIBRARY ngtcp2)
find_library(TSRL_NGTCP2_CRYPTO_ARCHIVE libngtcp2_crypto_gnutls.a)
find_path(TSRL_GNUTLS_INCLUDE_DIR gnutls/crypto.h)
find_library(TSRL_GNUTLS_LIBRARY gnutls)
if(NOT TSRL_NGTCP2_INCLUDE_DIR OR NOT TSRL_NGTCP2_LIBRARY OR NOT TSRL_NGTCP2_CRYPTO_ARCHIVE
   OR NOT TSRL_GNUTLS_INCLUDE_DIR OR NOT TSRL_GNUTLS_LIBRARY)
  set(TEST_PEER_FOUND FALSE)
endif()
