# libgcrypt, when installed, is the peer that DH derivation and DSA signing and verifying are
# compared with.
find_path(TSRL_DHDSA_GCRYPT_INCLUDE gcrypt.h)
find_library(TSRL_DHDSA_GCRYPT_LIBRARY gcrypt)
if(TSRL_DHDSA_GCRYPT_INCLUDE AND TSRL_DHDSA_GCRYPT_LIBRARY)
  target_include_directories(${name} PRIVATE ${TSRL_DHDSA_GCRYPT_INCLUDE})
  target_link_libraries(${name} PRIVATE ${TSRL_DHDSA_GCRYPT_LIBRARY})
  target_compile_definitions(${name} PRIVATE TSRL_BENCH_GCRYPT=1)
else()
  message(STATUS "dh_dsa_bench: libgcrypt not found, no peer figures")
endif()
