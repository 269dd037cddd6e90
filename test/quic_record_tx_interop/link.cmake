# The cross-checks against ngtcp2's crypto helpers (found by peer.cmake).
target_include_directories(${target} PRIVATE ${TSRL_NGTCP2_INCLUDE_DIR} ${TSRL_GNUTLS_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_NGTCP2_CRYPTO_ARCHIVE} ${TSRL_NGTCP2_LIBRARY}
                      ${TSRL_GNUTLS_LIBRARY})
