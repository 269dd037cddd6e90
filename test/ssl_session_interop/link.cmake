# The session fixtures of the unit suite, and the peer found by peer.cmake.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/ssl_session/session_support.cc)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/ssl_session)
target_compile_definitions(${target} PRIVATE TSRL_SYSTEM_PYTHON3="${TSRL_SYSTEM_PYTHON3}")
