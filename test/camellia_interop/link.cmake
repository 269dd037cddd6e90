# nettle and libgcrypt, found by peer.cmake.
target_include_directories(${target} PRIVATE ${TSRL_NETTLE_INCLUDE_DIR} ${TSRL_GCRYPT_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_NETTLE_LIBRARY} ${TSRL_GCRYPT_LIBRARY})
