# The python peers' script and interpreter, libgcrypt, and the unit suite's helpers.
target_compile_definitions(${target} PRIVATE TSRL_PEER_PYTHON="${TSRL_SYSTEM_PYTHON3}"
  TSRL_FFC_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ffc_peer.py")
target_include_directories(${target} PRIVATE ${TSRL_GCRYPT_INCLUDE_DIR}
  ${PROJECT_SOURCE_DIR}/test/ffc_dh_dsa)
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY})
