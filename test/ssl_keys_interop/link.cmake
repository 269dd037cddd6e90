target_compile_definitions(${target} PRIVATE TSRL_MODEL_PYTHON="${TSRL_SYSTEM_PYTHON3}"
                           TSRL_PRF_MODEL="${dir}/tls_prf_model.py")
