// The MAC of session tickets: a provider HMAC, or a legacy HMAC context when the context has
// only the ticket-key callback that takes one.
#include "internal/mem.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_ticket.h"
#include "tessrel/params.h"

// Chooses one of two HMAC back ends at creation, and each later step goes to whichever context
// pointer is set, so callers need not know which one runs. The legacy context is chosen only when
// ticket_key_cb is the sole callback; with ext_ticket_key_evp_cb set, or neither, a provider HMAC
// is fetched. With neither pointer set, the steps and the size return 0.
TLS_TICKET_MAC* ticket_mac_new(const SSL_CTX* ctx) {
  auto* ret = static_cast<TLS_TICKET_MAC*>(TSRL_zalloc(sizeof(TLS_TICKET_MAC)));
  if (ret == nullptr) return nullptr;
  if (ctx->ext_ticket_key_evp_cb == nullptr && ctx->ticket_key_cb != nullptr) {
    if (!ssl_hmac_old_new(ret)) {
      TSRL_free(ret);
      return nullptr;
    }
    return ret;
  }
  EVP_MAC* mac = EVP_MAC_fetch(ctx->libctx, "HMAC", ctx->propq);
  // A failed fetch leaves ret->ctx null from the zeroed allocation, so the one check below covers
  // both failures.
  if (mac != nullptr) ret->ctx = EVP_MAC_CTX_new(mac);
  // The context holds its own reference on the method.
  EVP_MAC_free(mac);
  if (ret->ctx == nullptr) {
    TSRL_free(ret);
    return nullptr;
  }
  return ret;
}

// Accepts null, which lets tls_open_ticket's cleanup run even after ticket_mac_new has failed.
void ticket_mac_free(TLS_TICKET_MAC* mac) {
  if (mac == nullptr) return;
  EVP_MAC_CTX_free(mac->ctx);
  ssl_hmac_old_free(mac);
  TSRL_free(mac);
}

// The context stays owned by mac, and is null when the legacy one is in use.
EVP_MAC_CTX* ticket_mac_get0_ctx(TLS_TICKET_MAC* mac) { return mac->ctx; }

int ticket_mac_init(TLS_TICKET_MAC* mac, const void* key, size_t len, const char* md) {
  if (mac->ctx != nullptr) {
    TSRL_PARAM params[2];
    params[0] = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(md), 0);
    params[1] = TSRL_PARAM_construct_end();
    return EVP_MAC_init(mac->ctx, static_cast<const unsigned char*>(key), len, params) ? 1 : 0;
  }
  if (mac->old_ctx != nullptr) return ssl_hmac_old_init(mac, key, len, md);
  return 0;
}

int ticket_mac_update(TLS_TICKET_MAC* mac, const unsigned char* data, size_t len) {
  if (mac->ctx != nullptr) return EVP_MAC_update(mac->ctx, data, len) ? 1 : 0;
  if (mac->old_ctx != nullptr) return ssl_hmac_old_update(mac, data, len);
  return 0;
}

int ticket_mac_final(TLS_TICKET_MAC* mac, unsigned char* md, size_t* len, size_t max_size) {
  if (mac->ctx != nullptr) return EVP_MAC_final(mac->ctx, md, len, max_size) ? 1 : 0;
  if (mac->old_ctx != nullptr) return ssl_hmac_old_final(mac, md, len);
  return 0;
}

// A size of 0 means no usable MAC; opening a ticket treats it as a fatal error.
size_t ticket_mac_size(const TLS_TICKET_MAC* mac) {
  if (mac->ctx != nullptr) return EVP_MAC_CTX_get_mac_size(mac->ctx);
  if (mac->old_ctx != nullptr) return ssl_hmac_old_size(mac);
  return 0;
}
