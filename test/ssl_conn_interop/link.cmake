# The gnutls-serv helper and the certificates of the client suite.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/ssl_client_interop/gnutls_peer.cc)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/ssl_client_interop)
