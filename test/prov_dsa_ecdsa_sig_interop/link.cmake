# botan in process, python3-ecdsa through the system's python3 (found by peer.cmake).
target_include_directories(${target} SYSTEM PRIVATE ${TSRL_BOTAN_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_BOTAN_LIBRARY})
target_compile_definitions(${target} PRIVATE TSRL_ECDSA_PYTHON="${TSRL_SYSTEM_PYTHON3}")
