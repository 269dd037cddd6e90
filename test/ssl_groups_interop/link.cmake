# botan's C++ TLS tables in process (found by peer.cmake).
target_include_directories(${target} SYSTEM PRIVATE ${TSRL_BOTAN_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_BOTAN_LIBRARY})
