# The peer script runs under the system's python3, where pycryptodome is installed.
target_compile_definitions(${target} PRIVATE TSRL_PEER_PYTHON="${TSRL_SYSTEM_PYTHON3}"
  TSRL_PEM_PEER="${CMAKE_CURRENT_LIST_DIR}/pem_peer.py")
target_compile_definitions(${target} PRIVATE TSRL_BLOB_PEER="${CMAKE_CURRENT_LIST_DIR}/blob_peer.py")
target_compile_definitions(${target} PRIVATE TSRL_TYPED_PEER="${CMAKE_CURRENT_LIST_DIR}/typed_peer.py")
