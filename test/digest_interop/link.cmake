# The in-process differential runs link libgcrypt (found by peer.cmake); the command-line peers
# are looked up at run time and their tests skipped when absent.
target_include_directories(${target} PRIVATE ${TSRL_GCRYPT_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY})
