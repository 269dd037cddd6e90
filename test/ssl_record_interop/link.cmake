# The record models run under the system's python3, where pycryptodome is installed.
target_compile_definitions(${target} PRIVATE TSRL_PEER_PYTHON="${TSRL_SYSTEM_PYTHON3}"
  TSRL_RECORD_MODEL="${CMAKE_CURRENT_LIST_DIR}/tls12_model.py"
  TSRL_SSL3_MODEL="${CMAKE_CURRENT_LIST_DIR}/ssl3_model.py")
