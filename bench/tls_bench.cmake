# GnuTLS as the peer of the TLS program, with the certificates of the TLS interop suites.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TSRL_BENCH_GNUTLS REQUIRED IMPORTED_TARGET gnutls)
target_link_libraries(${name} PRIVATE PkgConfig::TSRL_BENCH_GNUTLS)
target_compile_definitions(${name} PRIVATE TESSREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
