// Sessions as text: the readable summary and the key-log line of the pre-TLS 1.3 "RSA" form.
// Both stop at the first write that fails; what was written stays written.
#include <cstdarg>

#include "internal/comp.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_query.h"
#include "ssl/ssl_session.h"
#include "tessrel/bio.h"
#include "tessrel/x509_vfy.h"

namespace {

// Writes through one BIO and remembers whether every write so far succeeded.
class Writer {
 public:
  explicit Writer(BIO* bp) : bp_(bp) {}

  bool puts(const char* s) { return ok_ && (ok_ = BIO_puts(bp_, s) > 0); }

  bool printf(const char* fmt, ...) TESSREL_PRINTF_FORMAT(2, 3) {
    if (!ok_) return false;
    va_list ap;
    va_start(ap, fmt);
    ok_ = BIO_vprintf(bp_, fmt, ap) > 0;
    va_end(ap);
    return ok_;
  }

  // Text that may be empty: an empty write would read as a failed one, so it is skipped.
  bool text(const char* s) { return *s == '\0' ? ok_ : puts(s); }

  bool hex(const unsigned char* p, uint32_t len) {
    for (uint32_t i = 0; i < len && ok_; ++i) printf("%02X", p[i]);
    return ok_;
  }

  bool ok() const { return ok_; }

 private:
  BIO* bp_;
  bool ok_ = true;
};

}  // namespace

extern "C" {

int SSL_SESSION_print(BIO* bp, const SSL_SESSION* x) {
  if (x == nullptr) return 0;
  Writer w(bp);
  const bool tls13 = x->ssl_version == TLS1_3_VERSION;
  w.puts("SSL-Session:\n");
  w.printf("    Protocol  : %s\n", ssl_protocol_to_string(x->ssl_version));
  if (x->cipher != nullptr) {
    w.printf("    Cipher    : %s\n", x->cipher->name != nullptr ? x->cipher->name : "unknown");
  } else if ((x->cipher_id & 0xff000000u) == 0x02000000u) {
    w.printf("    Cipher    : %06lX\n", static_cast<unsigned long>(x->cipher_id & 0xffffffu));
  } else {
    w.printf("    Cipher    : %04lX\n", static_cast<unsigned long>(x->cipher_id & 0xffffu));
  }
  w.puts("    Session-ID: ");
  w.hex(x->session_id, x->session_id_length);
  w.puts("\n    Session-ID-ctx: ");
  w.hex(x->sid_ctx, x->sid_ctx_length);
  w.puts(tls13 ? "\n    Resumption PSK: " : "\n    Master-Key: ");
  w.hex(x->master_key, x->master_key_length);
  w.puts("\n    PSK identity: ");
  w.text(x->psk_identity != nullptr ? x->psk_identity : "None");
  w.puts("\n    PSK identity hint: ");
  w.text(x->psk_identity_hint != nullptr ? x->psk_identity_hint : "None");
  w.puts("\n    SRP username: ");
  w.text(x->srp_username != nullptr ? x->srp_username : "None");
  if (x->tick_lifetime_hint != 0)
    w.printf("\n    TLS session ticket lifetime hint: %ld (seconds)",
             static_cast<long>(x->tick_lifetime_hint));
  if (x->tick != nullptr) {
    w.puts("\n    TLS session ticket:\n");
    if (w.ok() && BIO_dump_indent(bp, x->tick, static_cast<int>(x->ticklen), 4) <= 0) return 0;
  }
  if (x->compress_meth != 0) {
    // The compression of a session goes with its suite: without one there is nothing to look
    // the method up for.
    if (x->cipher == nullptr) return 0;
    SSL_COMP* comp =
        ssl3_comp_find(SSL_COMP_get_compression_methods(), static_cast<int>(x->compress_meth));
    if (comp == nullptr) {
      w.printf("\n    Compression: %d", static_cast<int>(x->compress_meth));
    } else {
      // Methods added by applications carry no name of their own: their method's name shows.
      const char* name = SSL_COMP_get0_name(comp);
      if (name == nullptr) name = SSL_COMP_get_name(comp->method);
      w.printf("\n    Compression: %d (%s)", SSL_COMP_get_id(comp),
               name != nullptr ? name : "unknown");
    }
  }
  if (x->time != 0)
    w.printf("\n    Start Time: %lld",
             static_cast<long long>(static_cast<uint32_t>(x->time / kSslNanosPerSecond)));
  if (x->timeout != 0)
    w.printf("\n    Timeout   : %lld (sec)",
             static_cast<long long>(x->timeout / kSslNanosPerSecond));
  w.puts("\n");
  w.puts("    Verify return code: ");
  w.printf("%ld (%s)\n", static_cast<long>(x->verify_result),
           X509_verify_cert_error_string(x->verify_result));
  w.printf("    Extended master secret: %s\n", (x->flags & SSL_SESS_FLAG_EXTMS) ? "yes" : "no");
  if (tls13) w.printf("    Max Early Data: %u\n", static_cast<unsigned>(x->max_early_data));
  return w.ok() ? 1 : 0;
}

int SSL_SESSION_print_keylog(BIO* bp, const SSL_SESSION* x) {
  if (x == nullptr || x->session_id_length == 0 || x->master_key_length == 0) return 0;
  Writer w(bp);
  w.puts("RSA ");
  w.puts("Session-ID:");
  w.hex(x->session_id, x->session_id_length);
  w.puts(" Master-Key:");
  w.hex(x->master_key, x->master_key_length);
  w.puts("\n");
  return w.ok() ? 1 : 0;
}

}  // extern "C"
