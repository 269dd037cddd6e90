# The big-number helpers (owned numbers, hex forms, the seeded generator) of the unit suite.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/bn/bn_test_support.cc)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/bn)
target_compile_definitions(${target} PRIVATE TSRL_GMP_PYTHON="${TSRL_SYSTEM_PYTHON3}")
