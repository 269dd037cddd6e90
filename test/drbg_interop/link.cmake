target_compile_definitions(${target} PRIVATE TSRL_MODEL_PYTHON="${TSRL_SYSTEM_PYTHON3}"
                           TSRL_DRBG_MODEL="${dir}/drbg_model.py")
