# The differential tests against libsodium, nettle and libgcrypt (found by peer.cmake).
target_include_directories(${target} PRIVATE ${TSRL_SODIUM_INCLUDE_DIR} ${TSRL_NETTLE_INCLUDE_DIR}
                           ${TSRL_GCRYPT_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_SODIUM_LIBRARY} ${TSRL_HOGWEED_LIBRARY}
                      ${TSRL_NETTLE_LIBRARY} ${TSRL_GCRYPT_LIBRARY})
