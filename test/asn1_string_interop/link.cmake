# The peers found by peer.cmake.
target_compile_definitions(${target} PRIVATE TSRL_CERTTOOL="${TSRL_STR_CERTTOOL}"
                                             TSRL_PYTHON="${Python3_EXECUTABLE}")
