target_compile_definitions(${target} PRIVATE TSRL_PEER_PYTHON="${TSRL_SYSTEM_PYTHON3}"
  TSRL_BUNDLE_PEER="${CMAKE_CURRENT_LIST_DIR}/bundle_peer.py")
