target_compile_definitions(${target} PRIVATE TSRL_RNGTEST="${TSRL_RNGTEST}")
