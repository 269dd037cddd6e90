target_include_directories(${target} PRIVATE ${TSRL_GCRYPT_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY})
# pycryptodome is asked through the system's python3 when it has the module; else those
# cases skip.
set(TSRL_PYCRYPTODOME_PYTHON "")
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} -c "import Cryptodome.Cipher.ARC2"
                  RESULT_VARIABLE TSRL_PYCRYPTODOME_RC OUTPUT_QUIET ERROR_QUIET)
  if(TSRL_PYCRYPTODOME_RC EQUAL 0)
    set(TSRL_PYCRYPTODOME_PYTHON ${TSRL_SYSTEM_PYTHON3})
  endif()
endif()
target_compile_definitions(${target} PRIVATE
  TSRL_PYCRYPTODOME_PYTHON="${TSRL_PYCRYPTODOME_PYTHON}"
  TSRL_PYCRYPTODOME_PEER="${dir}/pycryptodome_peer.py")
