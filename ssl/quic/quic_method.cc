// The QUIC client method tables: one table twice over, the second for callers that ask for the
// thread-assisted variant (no thread is started here; both behave alike).
#include "ssl/quic/quic_conn.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"

namespace {

// The version word of the QUIC tables.
constexpr int kQuicMethodVersion = 0xFFFFF;

// QUIC takes its suites from the TLS 1.3 list only.
int quic_num_ciphers() { return 0; }
const SSL_CIPHER* quic_get_cipher(unsigned) { return nullptr; }

constexpr SSL_METHOD quic_method_table() {
  SSL_METHOD m{};
  m.version = kQuicMethodVersion;
  m.flags = 0;
  m.mask = 0;
  m.ssl_new = tsrl_quic_new;
  m.ssl_free = tsrl_quic_free;
  m.ssl_reset = tsrl_quic_reset;
  m.ssl_init = tsrl_quic_init;
  m.ssl_clear = nullptr;
  m.ssl_deinit = tsrl_quic_deinit;
  m.ssl_accept = ssl_undefined_function;
  m.ssl_connect = tsrl_quic_connect;
  m.ssl_read = tsrl_quic_read;
  m.ssl_peek = tsrl_quic_peek;
  m.ssl_write = tsrl_quic_write;
  m.ssl_renegotiate_check = tsrl_quic_renegotiate_check;
  m.ssl_ctrl = tsrl_quic_ctrl;
  m.ssl_ctx_ctrl = tsrl_quic_ctx_ctrl;
  m.get_cipher_by_char = tsrl_quic_get_cipher_by_char;
  m.ssl_pending = tsrl_quic_pending;
  m.num_ciphers = quic_num_ciphers;
  m.get_cipher = quic_get_cipher;
  m.get_timeout = tls1_default_timeout;
  m.ssl3_enc = &ssl3_undef_enc_method;
  m.ssl_version_query = ssl_undefined_void_function;
  m.ssl_callback_ctrl = tsrl_quic_callback_ctrl;
  m.ssl_ctx_callback_ctrl = tsrl_quic_ctx_callback_ctrl;
  return m;
}

constexpr SSL_METHOD kQuicClientMethod = quic_method_table();
constexpr SSL_METHOD kQuicClientThreadMethod = quic_method_table();

}  // namespace

bool tsrl_quic_method_is_quic(const SSL_METHOD* method) {
  return method == &kQuicClientMethod || method == &kQuicClientThreadMethod;
}

int tsrl_quic_renegotiate_check(SSL*, int) { return 0; }

long tsrl_quic_ctx_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg) {
  return ssl3_ctx_ctrl(ctx, cmd, larg, parg);
}

long tsrl_quic_ctx_callback_ctrl(SSL_CTX* ctx, int cmd, void (*fp)()) {
  return ssl3_ctx_callback_ctrl(ctx, cmd, fp);
}

// Only the suites whose records QUIC can protect.
const SSL_CIPHER* tsrl_quic_get_cipher_by_char(const unsigned char* p) {
  const SSL_CIPHER* c = ssl3_get_cipher_by_char(p);
  if (c == nullptr || (c->algorithm2 & TLS1_3_RECORD_PROTECTION) == 0) return nullptr;
  return c;
}

extern "C" {

const SSL_METHOD* TSRL_QUIC_client_method(void) { return &kQuicClientMethod; }
const SSL_METHOD* TSRL_QUIC_client_thread_method(void) { return &kQuicClientThreadMethod; }

}  // extern "C"
