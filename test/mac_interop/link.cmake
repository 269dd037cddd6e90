# The AES family fixture of test/aes drives the CMAC comparison.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../aes/aes_support.cc)
target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../aes
                                             ${TSRL_SODIUM_INCLUDE_DIR} ${TSRL_GCRYPT_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_SODIUM_LIBRARY} ${TSRL_GCRYPT_LIBRARY})
