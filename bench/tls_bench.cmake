# GnuTLS as the peer of the TLS program, with the certificates of the TLS interop suites. Without
# its development files (Debian: libgnutls28-dev) the program is left out of the build.
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(TSRL_BENCH_GNUTLS QUIET IMPORTED_TARGET gnutls)
endif()
if(TSRL_BENCH_GNUTLS_FOUND)
  target_link_libraries(${name} PRIVATE PkgConfig::TSRL_BENCH_GNUTLS)
  target_compile_definitions(${name} PRIVATE TESSREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
else()
  message(STATUS "tls_bench: GnuTLS development files not found, not built")
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
