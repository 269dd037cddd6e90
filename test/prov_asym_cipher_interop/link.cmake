# libgcrypt found by peer.cmake, and the unit suite's key and run helpers.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/prov_asym_cipher/asym_cipher_fixture.cc
  ${PROJECT_SOURCE_DIR}/test/rsa/rsa_support.cc)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/prov_asym_cipher
  ${PROJECT_SOURCE_DIR}/test/rsa)
target_include_directories(${target} SYSTEM PRIVATE ${TSRL_GCRYPT_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TSRL_GCRYPT_LIBRARY})
