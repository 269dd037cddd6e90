# The X9.63 derivation is compared with a model over libgcrypt's hashes (found by peer.cmake).
target_include_directories(${target} PRIVATE ${TSRL_GCRYPT_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY})
