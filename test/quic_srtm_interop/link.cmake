# ngtcp2's packet writer (found by peer.cmake).
target_include_directories(${target} PRIVATE ${TSRL_NGTCP2_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_NGTCP2_LIBRARY})
