# libsodium, when installed, is the peer that ChaCha20, Poly1305 and ChaCha20-Poly1305 are
# compared with.
find_path(TSRL_SODIUM_INCLUDE_DIR sodium.h)
find_library(TSRL_SODIUM_LIBRARY sodium)
if(TSRL_SODIUM_INCLUDE_DIR AND TSRL_SODIUM_LIBRARY)
  target_include_directories(${name} PRIVATE ${TSRL_SODIUM_INCLUDE_DIR})
  target_link_libraries(${name} PRIVATE ${TSRL_SODIUM_LIBRARY})
  target_compile_definitions(${name} PRIVATE TSRL_BENCH_SODIUM=1)
else()
  message(STATUS "mac_bench: libsodium not found, no peer figures")
endif()
