# The peers found by peer.cmake.
target_compile_definitions(${target} PRIVATE TSRL_CERTTOOL="${TSRL_CERTTOOL}"
                                             TSRL_CODEC_PYTHON="${TSRL_CODEC_PYTHON}")
