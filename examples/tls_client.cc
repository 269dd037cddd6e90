// Fetches a page over TLS, verifying the server's certificate against a trusted root and its
// name against the one given, and prints the response:
//   tessrel_tls_client <host:port> <server name> <trusted root.pem>
// Exit status 0 after a verified fetch, 2 when the server's certificate or name does not verify,
// 1 on any other failure.
#include <cstdio>

#include "library.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <host:port> <server name> <root.pem>\n", argv[0]);
    return 1;
  }
  const char* where = argv[1];
  const char* name = argv[2];
  Library library(true);
  if (!library.ready()) return 1;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr || SSL_CTX_load_verify_locations(ctx, argv[3], nullptr) != 1) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[3], last_error().c_str());
    return 1;
  }
  // The handshake fails unless the chain and the name verify.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  BIO* conn = BIO_new_ssl_connect(ctx);
  SSL* ssl = nullptr;
  BIO_get_ssl(conn, &ssl);
  BIO_set_conn_hostname(conn, where);
  SSL_set1_host(ssl, name);
  int status = 0;
  if (BIO_do_handshake(conn) != 1) {
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) {
      std::fprintf(stderr, "%s: certificate not verified: %s\n", where,
                   X509_verify_cert_error_string(verdict));
      status = 2;
    } else {
      std::fprintf(stderr, "%s: handshake failed: %s\n", where, last_error().c_str());
      status = 1;
    }
  } else {
    std::printf("connected to %s (%s), certificate verified for %s\n", where, SSL_get_version(ssl),
                name);
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    if (BIO_puts(conn, request) != static_cast<int>(sizeof request - 1) || BIO_flush(conn) != 1) {
      std::fprintf(stderr, "%s: cannot send the request: %s\n", where, last_error().c_str());
      status = 1;
    }
    char buf[4096];
    int n;
    while (status == 0 && (n = BIO_read(conn, buf, sizeof buf)) > 0)
      std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
  }
  BIO_free_all(conn);
  SSL_CTX_free(ctx);
  return status;
}
