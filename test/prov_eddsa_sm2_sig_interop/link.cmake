# libgcrypt and botan in process (found by peer.cmake).
target_include_directories(${target} SYSTEM PRIVATE ${TSRL_GCRYPT_INCLUDE_DIR} ${TSRL_BOTAN_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY} ${TSRL_BOTAN_LIBRARY})
