# The TLS 1.0-1.2 record model runs under the system's python3 with python3-pycryptodome
# (importable as Cryptodome).
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_RECORD_MODEL_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/tls12_model.py
                  RESULT_VARIABLE TSRL_RECORD_MODEL_RC OUTPUT_QUIET ERROR_QUIET INPUT_FILE /dev/null)
endif()
if(NOT TSRL_RECORD_MODEL_RC EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
