// The key-schedule suites' connection (see ssl_key_conn.h).
#include "support/ssl_key_conn.h"

#include <map>

#include "ssl/ssl_cipher.h"
#include "ssl/ssl_session.h"

namespace tsrl::test {

namespace {

// The lines of every recording connection, by connection.
std::map<const SSL*, std::vector<std::string>>& keylog_lines() {
  // Kept outside the connections because the key-log callback receives nothing but the SSL
  // pointer, which therefore serves as the key.
  static std::map<const SSL*, std::vector<std::string>> lines;
  return lines;
}

void record_line(const SSL* ssl, const char* line) { keylog_lines()[ssl].push_back(line); }

}  // namespace

KeyConn::KeyConn(const SSL_METHOD* method, bool server) {
  ctx_ = SSL_CTX_new(TLS_method());
  if (ctx_ == nullptr) return;
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr) return;
  // A fatal error sends its alert: give it somewhere to go.
  BIO* sink = BIO_new(BIO_s_mem());
  // One memory BIO serves both directions, and the connection now owns it.
  SSL_set_bio(ssl_, sink, sink);
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl_);
  sc->ssl.method = method;
  sc->version = method->version;
  sc->server = server ? 1 : 0;
  SSL_SESSION_free(sc->session);
  sc->session = SSL_SESSION_new();
  if (sc->session == nullptr) return;
  // Set last, so ok() holds only when every step before it succeeded; the destructor copes with a
  // partly built connection.
  sc_ = sc;
}

KeyConn::~KeyConn() {
  // The lines go before the connection is freed, since a later connection could get the same
  // address and inherit them.
  if (ssl_ != nullptr) keylog_lines().erase(ssl_);
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

bool KeyConn::set_suite(const char* stdname) {
  const SSL_CIPHER* c = ssl3_get_cipher_by_std_name(stdname);
  if (c == nullptr) return false;
  // Needs ok() to hold, as sc_ is null otherwise.
  sc_->s3.new_cipher = c;
  sc_->session->cipher = c;
  sc_->session->cipher_id = c->id;
  return true;
}

void KeyConn::record_keylog() {
  // Also creates the entry, so lines() is empty rather than stale before the first callback.
  keylog_lines()[ssl_].clear();
  SSL_CTX_set_keylog_callback(ctx_, record_line);
}

const std::vector<std::string>& KeyConn::lines() const { return keylog_lines()[ssl_]; }

}  // namespace tsrl::test
