# libgcrypt and botan in process, python3-ecdsa through the system's python3 (found by peer.cmake).
target_include_directories(${target} SYSTEM PRIVATE ${TSRL_GCRYPT_INCLUDE_DIR} ${TSRL_BOTAN_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY} ${TSRL_BOTAN_LIBRARY})
target_compile_definitions(${target} PRIVATE TSRL_ECDSA_PYTHON="${TSRL_SYSTEM_PYTHON3}")
