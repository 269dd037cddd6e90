# The unit suite's helpers.
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/ffc_dh_dsa)
