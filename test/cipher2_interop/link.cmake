# The differential tests against libgcrypt (found by peer.cmake), with the shared test helpers
# of test/aes.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../aes/aes_support.cc)
target_include_directories(${target} PRIVATE ${TSRL_GCRYPT_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY})
