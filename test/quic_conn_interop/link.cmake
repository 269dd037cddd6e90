# ngtcp2, its GnuTLS crypto helpers and the echo server over them (found by peer.cmake).
target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/ngtcp2_echo_server.cc)
target_include_directories(${target} PRIVATE ${TSRL_NGTCP2_INCLUDE_DIR} ${TSRL_GNUTLS_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_NGTCP2_CRYPTO_ARCHIVE} ${TSRL_NGTCP2_LIBRARY}
                      ${TSRL_GNUTLS_LIBRARY})
