// Session tickets: the MAC that protects them (a provider MAC or, for the legacy ticket-key
// callback, an HMAC context), whether a connection may use them, and the opening of a ticket a
// client sent back.
#pragma once

#include <cstddef>

#include "tessrel/evp.h"
#include "tessrel/hmac.h"
#include "tessrel/ssl.h"

struct ssl_connection_st;

// Statuses of opening a ticket.
inline constexpr int kSslTicketFatalErrMalloc = 0;
inline constexpr int kSslTicketFatalErrOther = 1;
inline constexpr int kSslTicketNone = 2;
inline constexpr int kSslTicketEmpty = 3;
inline constexpr int kSslTicketNoDecrypt = 4;
inline constexpr int kSslTicketSuccess = 5;
inline constexpr int kSslTicketSuccessRenew = 6;

// Answers of the application's decrypt-ticket callback.
inline constexpr int kSslTicketReturnAbort = 0;
inline constexpr int kSslTicketReturnIgnore = 1;
inline constexpr int kSslTicketReturnIgnoreRenew = 2;
inline constexpr int kSslTicketReturnUse = 3;
inline constexpr int kSslTicketReturnUseRenew = 4;

// The security operation that asks whether tickets may be used.
inline constexpr int kSslSecopTicket = 10;

// The MAC of a ticket: exactly one of the two contexts is set.
struct ssl_hmac_st {
  EVP_MAC_CTX* ctx;
  HMAC_CTX* old_ctx;
};
using TLS_TICKET_MAC = ssl_hmac_st;

[[nodiscard]] TLS_TICKET_MAC* ticket_mac_new(const SSL_CTX* ctx);
void ticket_mac_free(TLS_TICKET_MAC* mac);
EVP_MAC_CTX* ticket_mac_get0_ctx(TLS_TICKET_MAC* mac);
[[nodiscard]] int ticket_mac_init(TLS_TICKET_MAC* mac, const void* key, size_t len, const char* md);
[[nodiscard]] int ticket_mac_update(TLS_TICKET_MAC* mac, const unsigned char* data, size_t len);
[[nodiscard]] int ticket_mac_final(TLS_TICKET_MAC* mac, unsigned char* md, size_t* len,
                                   size_t max_size);
size_t ticket_mac_size(const TLS_TICKET_MAC* mac);

// The legacy HMAC half, for the ticket-key callback that takes an HMAC context.
[[nodiscard]] int ssl_hmac_old_new(TLS_TICKET_MAC* mac);
void ssl_hmac_old_free(TLS_TICKET_MAC* mac);
HMAC_CTX* ssl_hmac_get0_HMAC_CTX(TLS_TICKET_MAC* mac);
[[nodiscard]] int ssl_hmac_old_init(TLS_TICKET_MAC* mac, const void* key, size_t len,
                                    const char* md);
[[nodiscard]] int ssl_hmac_old_update(TLS_TICKET_MAC* mac, const unsigned char* data, size_t len);
[[nodiscard]] int ssl_hmac_old_final(TLS_TICKET_MAC* mac, unsigned char* md, size_t* len);
size_t ssl_hmac_old_size(const TLS_TICKET_MAC* mac);

// 1 when the connection may issue and accept tickets: the no-ticket option is clear and the
// security callback agrees.
int tls_tickets_allowed(ssl_connection_st* s);

// The session of the ClientHello's session_ticket extension (one of the statuses above); *ret
// is set on every return.
struct clienthello_msg_st;
int tls_ticket_from_client_hello(ssl_connection_st* s, const clienthello_msg_st* hello,
                                 SSL_SESSION** ret);
// Opens a ticket into a session (one of the statuses above); *psess is set on every return.
int tls_open_ticket(ssl_connection_st* s, const unsigned char* etick, size_t eticklen,
                    const unsigned char* sess_id, size_t sesslen, SSL_SESSION** psess);
