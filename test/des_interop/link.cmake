# The host's crypt(3), found by peer.cmake.
target_include_directories(${target} PRIVATE ${TSRL_CRYPT_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_CRYPT_LIBRARY})
