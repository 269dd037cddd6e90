target_include_directories(${target} PRIVATE ${TSRL_GCRYPT_INCLUDE_DIR} ${TSRL_SODIUM_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY} ${TSRL_SODIUM_LIBRARY})
