# The peers found by peer.cmake, and the generator suite's helpers.
target_compile_definitions(${target} PRIVATE TSRL_DUMPASN1="${TSRL_DUMPASN1}"
                                             TSRL_PYTHON="${Python3_EXECUTABLE}")
target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/asn1_gen/gen_test_util.cc)
