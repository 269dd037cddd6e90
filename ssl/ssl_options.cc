// The option words and the record padding settings of contexts and connections.
#include "ssl/quic/quic_conn.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_local.h"
#include "tessrel/params.h"

namespace {

constexpr size_t kMaxBlockPadding = 16384;

// A block size of 1 pads nothing; above a record's plaintext it is refused.
bool block_size(size_t in, size_t* out) {
  if (in > kMaxBlockPadding) return false;
  *out = in == 1 ? 0 : in;
  return true;
}

int set_block_padding(size_t* app, size_t* hs, size_t app_size, size_t hs_size) {
  if (!block_size(app_size, app)) return 0;
  // The application size stays set when the handshake size is refused.
  if (!block_size(hs_size, hs)) return 0;
  return 1;
}

// The record layers learn the new word at once; new layers take it when they are made.
void pass_options(SSL_CONNECTION* sc) {
  uint64_t options = sc->options;
  const TSRL_PARAM settings[] = {TSRL_PARAM_construct_uint64(kRlParamOptions, &options),
                                 TSRL_PARAM_construct_end()};
  rlayer_pass_settings(sc, settings, true);
}

}  // namespace

extern "C" {

uint64_t SSL_CTX_get_options(const SSL_CTX* ctx) { return ctx->options; }
uint64_t SSL_CTX_set_options(SSL_CTX* ctx, uint64_t op) { return ctx->options |= op; }
uint64_t SSL_CTX_clear_options(SSL_CTX* ctx, uint64_t op) { return ctx->options &= ~op; }

uint64_t SSL_get_options(const SSL* s) {
  if (tsrl_ssl_is_quic_object(s)) return tsrl_quic_get_options(s);
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->options : 0;
}

uint64_t SSL_set_options(SSL* s, uint64_t op) {
  if (tsrl_ssl_is_quic_object(s)) return tsrl_quic_set_options(s, op);
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  sc->options |= op;
  pass_options(sc);
  return sc->options;
}

uint64_t SSL_clear_options(SSL* s, uint64_t op) {
  if (tsrl_ssl_is_quic_object(s)) return tsrl_quic_clear_options(s, op);
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  sc->options &= ~op;
  pass_options(sc);
  return sc->options;
}

void SSL_CTX_set_record_padding_callback(SSL_CTX* ctx,
                                         size_t (*cb)(SSL* ssl, int type, size_t len, void* arg)) {
  ctx->record_padding_cb = cb;
}

void SSL_CTX_set_record_padding_callback_arg(SSL_CTX* ctx, void* arg) {
  ctx->record_padding_arg = arg;
}

void* SSL_CTX_get_record_padding_callback_arg(const SSL_CTX* ctx) {
  return ctx->record_padding_arg;
}

void SSL_set_record_padding_callback_arg(SSL* ssl, void* arg) {
  if (SSL_CONNECTION* sc = tsrl_ssl_connection(ssl)) sc->rlayer.record_padding_arg = arg;
}

void* SSL_get_record_padding_callback_arg(const SSL* ssl) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  return sc != nullptr ? sc->rlayer.record_padding_arg : nullptr;
}

int SSL_CTX_set_block_padding_ex(SSL_CTX* ctx, size_t app_block_size, size_t hs_block_size) {
  if (tsrl_quic_method_is_quic(ctx->method) && (app_block_size > 1 || hs_block_size > 1)) return 0;
  return set_block_padding(&ctx->block_padding, &ctx->hs_padding, app_block_size, hs_block_size);
}

int SSL_CTX_set_block_padding(SSL_CTX* ctx, size_t block_size) {
  return SSL_CTX_set_block_padding_ex(ctx, block_size, block_size);
}

int SSL_set_block_padding_ex(SSL* ssl, size_t app_block_size, size_t hs_block_size) {
  if (ssl == nullptr || ssl->type == kSslTypeQuicStream) return 0;
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) return 0;
  // A QUIC connection pads its own packets: its TLS connection takes no block size.
  if (ssl->type == kSslTypeQuicConnection && (app_block_size > 1 || hs_block_size > 1)) return 0;
  return set_block_padding(&sc->rlayer.block_padding, &sc->rlayer.hs_padding, app_block_size,
                           hs_block_size);
}

int SSL_set_block_padding(SSL* ssl, size_t block_size) {
  return SSL_set_block_padding_ex(ssl, block_size, block_size);
}

}  // extern "C"
