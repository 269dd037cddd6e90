# nettle and GMP, the unit suite's signature helpers and the RSA suites' key helpers.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/prov_rsa_sig/rsa_sig_support.cc
  ${PROJECT_SOURCE_DIR}/test/rsa/rsa_support.cc)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/prov_rsa_sig
  ${PROJECT_SOURCE_DIR}/test/rsa ${TSRL_HOGWEED_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_HOGWEED_LIBRARY} ${TSRL_NETTLE_LIBRARY}
  ${TSRL_GMP_LIBRARY})
