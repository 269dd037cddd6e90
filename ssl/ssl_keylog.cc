// Key-log lines: "LABEL <hex> <hex>" handed to the context's key-log callback, built only when
// a callback is installed and wiped as soon as the callback returns.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr size_t kRsaLogPrefixLength = 8;

char* put_hex(char* out, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    *out++ = kHexDigits[p[i] >> 4];
    *out++ = kHexDigits[p[i] & 0xf];
  }
  return out;
}

}  // namespace

int ssl_keylog_line(const char* label, SSL_CONNECTION* s, const unsigned char* p1, size_t len1,
                    const unsigned char* p2, size_t len2) {
  const SSL_CTX* sctx = tsrl_ssl_of(s)->ctx;
  const auto cb = sctx->keylog_callback;
  if (cb == nullptr) return 1;

  const size_t label_len = std::strlen(label);
  const size_t out_len = label_len + 2 * len1 + 2 * len2 + 3;
  auto* out = static_cast<char*>(TSRL_malloc(out_len));
  if (out == nullptr) return 0;
  std::memcpy(out, label, label_len);
  char* cursor = out + label_len;
  *cursor++ = ' ';
  cursor = put_hex(cursor, p1, len1);
  *cursor++ = ' ';
  cursor = put_hex(cursor, p2, len2);
  *cursor = '\0';
  cb(tsrl_ssl_of(s), out);
  TSRL_clear_free(out, out_len);
  return 1;
}

int ssl_log_secret(SSL_CONNECTION* s, const char* label, const unsigned char* secret,
                   size_t secret_len) {
  return ssl_keylog_line(label, s, s->s3.client_random, kSsl3RandomSize, secret, secret_len);
}

int ssl_log_rsa_client_key_exchange(SSL_CONNECTION* s, const unsigned char* encrypted_premaster,
                                    size_t encrypted_premaster_len, const unsigned char* premaster,
                                    size_t premaster_len) {
  if (encrypted_premaster_len < kRsaLogPrefixLength)
    return TSRL_SSL_FATAL(s, kTlsAlertInternalError, ERR_R_INTERNAL_ERROR);
  // Only the first eight bytes of the encrypted value name the premaster secret in the log.
  return ssl_keylog_line("RSA", s, encrypted_premaster, kRsaLogPrefixLength, premaster,
                         premaster_len);
}
