# The RSA suites' key helpers (seeded generation).
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/rsa/rsa_support.cc)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/rsa)
