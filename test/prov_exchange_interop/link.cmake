# The shared secrets are compared with libsodium's and libgcrypt's (found by peer.cmake).
target_include_directories(${target} PRIVATE ${TSRL_SODIUM_INCLUDE_DIR} ${TSRL_GCRYPT_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_SODIUM_LIBRARY} ${TSRL_GCRYPT_LIBRARY})
