# The unit suite's envelope helpers, the RSA suites' key helpers, and the peer script run under
# the system's python3 (found by peer.cmake).
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/rsa/rsa_support.cc)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/rsa
  ${PROJECT_SOURCE_DIR}/test/evp_envelope)
target_compile_definitions(${target} PRIVATE TSRL_PEER_PYTHON="${TSRL_SYSTEM_PYTHON3}"
  TSRL_ENVELOPE_PEER="${CMAKE_CURRENT_LIST_DIR}/envelope_peer.py")
