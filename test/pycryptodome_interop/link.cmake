# The case generator runs under the system's python3, where pycryptodome is installed.
target_compile_definitions(${target} PRIVATE TSRL_PEER_PYTHON="${TSRL_SYSTEM_PYTHON3}"
  TSRL_DES_CASES="${CMAKE_CURRENT_LIST_DIR}/des_cases.py"
  TSRL_DES_TEXT_KEYS="${CMAKE_CURRENT_LIST_DIR}/des_text_keys.py")
