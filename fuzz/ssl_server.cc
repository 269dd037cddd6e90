// A server's processing of a ClientHello from outside bytes: the input is the ClientHello body,
// framed as one handshake message in TLS records and handed to a fresh server connection with
// an ECDSA certificate, which answers with its first flight or an alert. A connection that
// fails must not report success, and nothing may leak or crash.
#include <cstring>
#include <string>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

SSL_CTX* server_ctx() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) tsrl::fuzz::fail("no context");
  const std::string dir = std::string(TSRL_FUZZ_SERVER_DATA) + "/";
  if (SSL_CTX_use_certificate_file(ctx, (dir + "server_ec.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (dir + "server_ec.key").c_str(), SSL_FILETYPE_PEM) != 1)
    tsrl::fuzz::fail("the server certificate does not load");
  return ctx;
}

// The message in records of at most 16384 bytes.
std::string framed(const uint8_t* data, size_t size) {
  std::string msg;
  msg.push_back(1);
  msg.push_back(static_cast<char>(size >> 16));
  msg.push_back(static_cast<char>(size >> 8));
  msg.push_back(static_cast<char>(size));
  msg.append(reinterpret_cast<const char*>(data), size);
  std::string out;
  for (size_t off = 0; off < msg.size(); off += 16384) {
    const size_t n = msg.size() - off < 16384 ? msg.size() - off : 16384;
    out += std::string{22, 3, 1, static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(msg, off, n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size > 131396) return 0;
  SSL_CTX* ctx = server_ctx();
  SSL* ssl = SSL_new(ctx);
  const std::string in = framed(data, size);
  BIO* rbio = BIO_new_mem_buf(in.data(), static_cast<int>(in.size()));
  BIO* wbio = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, rbio, wbio);
  // One message cannot finish a handshake: the server waits for more or fails.
  if (SSL_accept(ssl) == 1) tsrl::fuzz::fail("a handshake completed on a ClientHello alone");
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return 0;
}
