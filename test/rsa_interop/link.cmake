# The peers found by peer.cmake, the unit suite's RSA helpers and the python models.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/rsa/rsa_support.cc)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/rsa
  ${TSRL_GCRYPT_INCLUDE_DIR} ${TSRL_HOGWEED_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY} ${TSRL_HOGWEED_LIBRARY}
  ${TSRL_NETTLE_LIBRARY} ${TSRL_GMP_LIBRARY})
target_compile_definitions(${target} PRIVATE TSRL_PEER_PYTHON="${TSRL_SYSTEM_PYTHON3}"
  TSRL_RSA_PEER_PY="${CMAKE_CURRENT_LIST_DIR}/rsa_peer.py")
