// The client's handshake message processors over outside bytes. The first byte picks the
// message and the protocol (and for a ServerKeyExchange the key-exchange kind); the rest is the
// message body. A processor must either accept or fail with a fatal alert raised, never both
// and never neither, and must leave nothing behind when the connection is freed.
#include <cstring>

#include "internal/packet.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

using Processor = TsrlMsgProcess (*)(SSL_CONNECTION* s, PACKET* pkt);

// One choice of the first input byte. `suite` is a standard cipher name that run() looks up, and
// `tls13` counts only while `dtls` is false.
struct Target {
  Processor fn;
  bool tls13;
  bool dtls;
  const char* suite;
};

// Row order is part of the input format: inserting or removing a row changes which processor a
// stored input reaches. The key-exchange processor has four rows because the suite decides which
// parameters it parses.
constexpr Target kTargets[] = {
    {tls_process_server_hello, false, false, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {tls_process_server_hello, true, false, "TLS_AES_128_GCM_SHA256"},
    {dtls_process_hello_verify, false, true, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {tls_process_server_certificate, false, false, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {tls_process_server_certificate, true, false, "TLS_AES_128_GCM_SHA256"},
    {tls_process_cert_status, false, false, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {tls_process_key_exchange, false, false, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {tls_process_key_exchange, false, false, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256"},
    {tls_process_key_exchange, false, false, "TLS_PSK_WITH_AES_128_GCM_SHA256"},
    {tls_process_key_exchange, false, false, "TLS_ECDHE_PSK_WITH_AES_128_CBC_SHA256"},
    {tls_process_certificate_request, false, false, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {tls_process_certificate_request, true, false, "TLS_AES_128_GCM_SHA256"},
    {tls_process_server_done, false, false, "TLS_RSA_WITH_AES_128_GCM_SHA256"},
    {tls_process_new_session_ticket, false, false, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {tls_process_new_session_ticket, true, false, "TLS_AES_128_GCM_SHA256"},
    {tls_process_encrypted_extensions, true, false, "TLS_AES_128_GCM_SHA256"},
    {tls_process_hello_req, false, false, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
};

// Puts a new connection by hand into the state a processor expects, with no handshake before it,
// and calls that processor once. What is attached to the connection on the way goes with it in
// SSL_free.
void run(const Target& t, const uint8_t* body, size_t len) {
  SSL_CTX* ctx = SSL_CTX_new(t.dtls ? DTLS_client_method() : TLS_client_method());
  SSL* ssl = ctx == nullptr ? nullptr : SSL_new(ctx);
  if (ssl == nullptr) {
    SSL_CTX_free(ctx);
    return;
  }
  BIO* sink = BIO_new(BIO_s_mem());
  // One memory BIO serves both directions, so anything the connection sends, such as an alert,
  // stays in memory. The connection takes it over.
  SSL_set_bio(ssl, sink, sink);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  const SSL_METHOD* m = t.dtls    ? dtlsv1_2_client_method()
                        : t.tls13 ? tlsv1_3_client_method()
                                  : tlsv1_2_client_method();
  // The context's method negotiates the version; setting a fixed-version method and `version`
  // directly stands in for that negotiation.
  s->ssl.method = m;
  s->version = m->version;
  s->s3.min_ver = t.dtls ? DTLS1_2_VERSION : TLS1_VERSION;
  s->s3.max_ver = m->version;
  s->statem.in_init = 1;
  // A new session replaces the old one, so that the suite and version set below belong to this run
  // alone.
  SSL_SESSION_free(s->session);
  s->session = SSL_SESSION_new();
  const SSL_CIPHER* c = ssl3_get_cipher_by_std_name(t.suite);
  // A missing session or an unknown suite name skips the call but still reaches the frees at the
  // end.
  if (s->session != nullptr && c != nullptr) {
    s->s3.new_cipher = c;
    s->session->cipher = c;
    s->session->ssl_version = s->version;
    // As the driver leaves it: the message, header first, in the init buffer.
    BUF_MEM* buf = BUF_MEM_new();
    PACKET pkt;
    // Four zeroed header bytes precede the body, and `init_num` counts the body alone: a body of
    // 10 bytes gives a buffer of 14 and an `init_num` of 10.
    if (buf != nullptr && BUF_MEM_grow(buf, len + 4) != 0) {
      std::memset(buf->data, 0, 4);
      if (len > 0) std::memcpy(buf->data + 4, body, len);
      BUF_MEM_free(s->init_buf);
      s->init_buf = buf;
      // The connection owns the buffer now. Clearing the pointer makes the free below do nothing
      // here, while a buffer that failed to grow is still released by it.
      buf = nullptr;
      s->init_num = len;
    }
    BUF_MEM_free(buf);
    if (s->init_buf != nullptr &&
        PACKET_buf_init(&pkt, reinterpret_cast<unsigned char*>(s->init_buf->data) + 4, len)) {
      const TsrlMsgProcess r = t.fn(s, &pkt);
      // The return value and the error state must agree both ways: an error needs a fatal state,
      // and any other result must leave the connection usable.
      if (r == MSGPROC_ERROR && !tsrl_statem_in_error(s))
        tsrl::fuzz::fail("a refused message raised no fatal error");
      if (r != MSGPROC_ERROR && tsrl_statem_in_error(s))
        tsrl::fuzz::fail("an accepted message left the connection failed");
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size == 0) return 0;
  // The remainder keeps the index inside the 17 rows: a first byte of 20 gives row 3, the TLS 1.2
  // server certificate. An input of one byte runs its processor on an empty body.
  const Target& t = kTargets[data[0] % (sizeof(kTargets) / sizeof(kTargets[0]))];
  run(t, data + 1, size - 1);
  ERR_clear_error();
  return 0;
}
