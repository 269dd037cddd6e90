# libsodium (Curve25519), nettle with hogweed and libgcrypt (both curves) are the peers of the
# Curve25519 and Curve448 figures; the program needs all three.
find_path(TSRL_ECX_SODIUM_INCLUDE sodium.h)
find_library(TSRL_ECX_SODIUM_LIBRARY sodium)
find_path(TSRL_ECX_NETTLE_INCLUDE nettle/curve448.h)
find_library(TSRL_ECX_NETTLE_LIBRARY nettle)
find_library(TSRL_ECX_HOGWEED_LIBRARY hogweed)
find_path(TSRL_ECX_GCRYPT_INCLUDE gcrypt.h)
find_library(TSRL_ECX_GCRYPT_LIBRARY gcrypt)
if(TSRL_ECX_SODIUM_INCLUDE AND TSRL_ECX_SODIUM_LIBRARY AND TSRL_ECX_NETTLE_INCLUDE
   AND TSRL_ECX_NETTLE_LIBRARY AND TSRL_ECX_HOGWEED_LIBRARY AND TSRL_ECX_GCRYPT_INCLUDE
   AND TSRL_ECX_GCRYPT_LIBRARY)
  target_include_directories(${name} PRIVATE ${TSRL_ECX_SODIUM_INCLUDE} ${TSRL_ECX_NETTLE_INCLUDE}
                             ${TSRL_ECX_GCRYPT_INCLUDE})
  target_link_libraries(${name} PRIVATE ${TSRL_ECX_SODIUM_LIBRARY} ${TSRL_ECX_HOGWEED_LIBRARY}
                        ${TSRL_ECX_NETTLE_LIBRARY} ${TSRL_ECX_GCRYPT_LIBRARY})
  target_compile_definitions(${name} PRIVATE TSRL_BENCH_ECX_PEERS=1)
else()
  message(STATUS "ecx_bench: libsodium, nettle or libgcrypt not found, no peer figures")
endif()
