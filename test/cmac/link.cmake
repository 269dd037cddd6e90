# The AES family fixture and the JSON reader of the AES suites.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../aes/aes_support.cc
                                 ${CMAKE_CURRENT_LIST_DIR}/../aes/json.cc)
target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../aes)
