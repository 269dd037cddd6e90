# The JSON reader of the AES suites reads the Wycheproof files.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../aes/json.cc)
target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../aes)
