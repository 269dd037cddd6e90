target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../kdf
                                             ${TSRL_GCRYPT_INCLUDE_DIR} ${TSRL_SODIUM_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY} ${TSRL_SODIUM_LIBRARY})
