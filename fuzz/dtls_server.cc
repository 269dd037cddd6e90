// A DTLS server's processing of datagrams from outside bytes: the input is a run of datagrams,
// each led by its length in two octets, handed one at a time to a fresh server connection with
// an RSA certificate, which answers each with its next flight or an alert. Record framing,
// epochs and sequence numbers, handshake fragment reassembly and the ClientHello processing
// all see the mutated input. A connection that fails must not report success.
#include <string>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

SSL_CTX* server_ctx() {
  SSL_CTX* ctx = SSL_CTX_new(DTLS_server_method());
  if (ctx == nullptr) tsrl::fuzz::fail("no context");
  const std::string dir = std::string(TSRL_FUZZ_DTLS_DATA) + "/";
  if (SSL_CTX_use_certificate_file(ctx, (dir + "server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (dir + "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
    tsrl::fuzz::fail("the server certificate does not load");
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size > 65536) return 0;
  SSL_CTX* ctx = server_ctx();
  SSL* ssl = SSL_new(ctx);
  BIO* rbio = BIO_new(BIO_s_dgram_mem());
  BIO* wbio = BIO_new(BIO_s_dgram_mem());
  if (ssl == nullptr || rbio == nullptr || wbio == nullptr) tsrl::fuzz::fail("no connection");
  SSL_set_bio(ssl, rbio, wbio);
  // No path MTU to ask the memory BIO for; a fixed one keeps the server's flights fragmented.
  SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
  (void)SSL_set_mtu(ssl, 1200);
  SSL_set_accept_state(ssl);
  size_t off = 0;
  while (off + 2 <= size) {
    const size_t n = (static_cast<size_t>(data[off]) << 8) | data[off + 1];
    off += 2;
    if (n == 0 || n > size - off) break;
    (void)BIO_write(rbio, data + off, static_cast<int>(n));
    off += n;
    // The input has no client key exchange of a key the harness knows: no finished handshake.
    const int ret = SSL_do_handshake(ssl);
    if (ret == 1) tsrl::fuzz::fail("a handshake completed on outside bytes");
    char sink[4096];
    while (BIO_read(wbio, sink, sizeof sink) > 0) {
    }
    if (SSL_get_error(ssl, ret) == SSL_ERROR_SSL) break;
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return 0;
}
