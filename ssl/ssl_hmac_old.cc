// The legacy HMAC half of the ticket MAC, for applications whose ticket-key callback keys an
// HMAC context themselves.
#include <climits>

#include "ssl/ssl_ticket.h"

// Gives the MAC a new HMAC context, which init, update and final then work on in that order until
// ssl_hmac_old_free releases it.
int ssl_hmac_old_new(TLS_TICKET_MAC* mac) {
  mac->old_ctx = HMAC_CTX_new();
  return mac->old_ctx != nullptr ? 1 : 0;
}

void ssl_hmac_old_free(TLS_TICKET_MAC* mac) {
  HMAC_CTX_free(mac->old_ctx);
  mac->old_ctx = nullptr;
}

HMAC_CTX* ssl_hmac_get0_HMAC_CTX(TLS_TICKET_MAC* mac) { return mac->old_ctx; }

int ssl_hmac_old_init(TLS_TICKET_MAC* mac, const void* key, size_t len, const char* md) {
  // HMAC_Init_ex takes the key length as an int, so a longer key is refused instead of being
  // narrowed to a wrong or negative length.
  if (len > static_cast<size_t>(INT_MAX)) return 0;
  return HMAC_Init_ex(mac->old_ctx, key, static_cast<int>(len), EVP_get_digestbyname(md), nullptr);
}

int ssl_hmac_old_update(TLS_TICKET_MAC* mac, const unsigned char* data, size_t len) {
  return HMAC_Update(mac->old_ctx, data, len);
}

int ssl_hmac_old_final(TLS_TICKET_MAC* mac, unsigned char* md, size_t* len) {
  unsigned int l = 0;
  if (HMAC_Final(mac->old_ctx, md, &l) <= 0) return 0;
  // A caller that already knows the digest size may pass null.
  if (len != nullptr) *len = l;
  return 1;
}

size_t ssl_hmac_old_size(const TLS_TICKET_MAC* mac) { return HMAC_size(mac->old_ctx); }
