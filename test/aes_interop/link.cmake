# The differential test against libgcrypt (found by peer.cmake); the shared AES test helpers come
# with the test support library.
target_include_directories(${target} PRIVATE ${TSRL_GCRYPT_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY})
