target_compile_definitions(${target} PRIVATE TSRL_PEER_PYTHON="${TSRL_SYSTEM_PYTHON3}"
  TSRL_KEYMGMT_PEER_PY="${CMAKE_CURRENT_LIST_DIR}/keymgmt_peer.py")
