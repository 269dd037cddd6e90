# The store tests decode keys through the toy provider of the encoder and decoder tests.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/encode_decode/toy_provider.cc)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/encode_decode)
