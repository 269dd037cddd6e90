# The peer of the QUIC download: ngtcp2's HTTP/3 client over GnuTLS (Debian: ngtcp2-client,
# gtlsclient), against ngtcp2's HTTP/3 server (ngtcp2-server, gtlsserver) started by the QUIC
# interop suites' harness, with certificates made by certtool (gnutls-bin).
find_program(TSRL_BENCH_GTLSSERVER gtlsserver PATHS /usr/sbin /usr/bin)
find_program(TSRL_BENCH_GTLSCLIENT gtlsclient PATHS /usr/bin /usr/sbin)
find_program(TSRL_BENCH_CERTTOOL certtool)
set(tsrl_test_dir ${PROJECT_SOURCE_DIR}/test)
target_sources(${name} PRIVATE ${tsrl_test_dir}/quic_api_interop/gtls_server.cc
               ${tsrl_test_dir}/quic_api_interop/h3.cc ${tsrl_test_dir}/support/peer_tool.cc
               ${tsrl_test_dir}/support/hex.cc)
target_include_directories(${name} PRIVATE ${tsrl_test_dir} ${tsrl_test_dir}/quic_api_interop)
if(TSRL_BENCH_GTLSSERVER AND TSRL_BENCH_GTLSCLIENT AND TSRL_BENCH_CERTTOOL)
  target_compile_definitions(${name} PRIVATE TSRL_GTLSSERVER="${TSRL_BENCH_GTLSSERVER}"
      TSRL_GTLSCLIENT="${TSRL_BENCH_GTLSCLIENT}" TSRL_CERTTOOL="${TSRL_BENCH_CERTTOOL}"
      TESSREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
else()
  message(STATUS "quic_bench: gtlsserver, gtlsclient or certtool not found, nothing is timed")
  target_compile_definitions(${name} PRIVATE TSRL_GTLSSERVER="" TSRL_GTLSCLIENT=""
      TSRL_CERTTOOL="" TESSREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
