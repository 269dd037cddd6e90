// The session record, its cache in a context, and the session operations the handshake calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "internal/timer.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/ssl.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"

struct ssl_connection_st;

// Session times are nanosecond counts; the public operations take and give seconds.
inline constexpr TSRL_TIME kSslNanosPerSecond = 1000000000u;

inline constexpr size_t kSslMaxMasterKeyLength = 512;
inline constexpr size_t kSslMaxSessionIdLength = 32;
inline constexpr size_t kSslMaxEarlySecretLength = 64;
// The lifetime of a session made outside a handshake, and the one a decoded session without a
// timeout gets.
inline constexpr int64_t kSslSessionNewTimeoutSeconds = 304;
inline constexpr int64_t kSslSessionDecodedTimeoutSeconds = 3;
// The maximum-fragment-length code of a session that negotiated none.
inline constexpr uint8_t kSslMaxFragmentLenNone = 255;

struct ssl_session_st {
  int32_t ssl_version;
  uint32_t master_key_length;
  unsigned char early_secret[kSslMaxEarlySecretLength];
  unsigned char master_key[kSslMaxMasterKeyLength];
  uint32_t session_id_length;
  unsigned char session_id[kSslMaxSessionIdLength];
  uint32_t sid_ctx_length;
  unsigned char sid_ctx[SSL_MAX_SID_CTX_LENGTH];
  char* psk_identity_hint;
  char* psk_identity;
  int32_t not_resumable;
  EVP_PKEY* peer_rpk;
  X509* peer;
  TESSREL_STACK* peer_chain;  // of X509
  int32_t verify_result;
  TSRL_TIME timeout;
  TSRL_TIME time;
  TSRL_TIME calc_timeout;  // time + timeout, all ones when the sum overflows
  uint32_t compress_meth;
  const SSL_CIPHER* cipher;
  uint32_t cipher_id;  // kept when the suite is unknown
  uint32_t kex_group;
  CRYPTO_EX_DATA ex_data;
  char* hostname;
  unsigned char* tick;
  uint32_t ticklen;
  uint32_t tick_lifetime_hint;
  uint32_t tick_age_add;
  uint32_t max_early_data;
  unsigned char* alpn_selected;
  uint32_t alpn_selected_len;
  uint8_t max_fragment_len_mode;
  char* srp_username;
  unsigned char* ticket_appdata;
  uint32_t ticket_appdata_len;
  uint32_t flags;
  // Guarded by the owner's lock: the context whose cache list holds the session, and the
  // links of that list (the ends point at the owner's head and tail fields).
  SSL_CTX* owner;
  ssl_session_st* prev;
  ssl_session_st* next;
  int32_t references;
};

// A session ticket the application gives a client to send (the data follow the record).
struct tls_session_ticket_ext_st {
  uint16_t length;
  unsigned char* data;
};

// The cache statistics are counted without the context's lock.
inline void ssl_count_stat(int32_t* counter) {
  std::atomic_ref<int32_t>(*counter).fetch_add(1, std::memory_order_relaxed);
}

// Keeps calc_timeout in step with time and timeout.
void ssl_session_calculate_timeout(SSL_SESSION* s);

// The cache's hash (the first four id bytes, little-endian) and key equality (version, id).
unsigned long ssl_session_hash(const void* a);
int ssl_session_cmp(const void* a, const void* b);

// A deep copy; ticket = 0 leaves the ticket out. The copy may be resumed again.
[[nodiscard]] SSL_SESSION* ssl_session_dup(const SSL_SESSION* src, int ticket);

// A connection's session and the cache, for the handshake: dropping the session of a
// connection that failed after its handshake (1 when it was removed from the cache), the
// server's lookup of an offered id (internal cache, then the get-session callback; a new
// reference or null), and caching the session of a completed handshake for one side
// (SSL_SESS_CACHE_CLIENT or SSL_SESS_CACHE_SERVER).
int ssl_clear_bad_session(ssl_connection_st* s);
[[nodiscard]] SSL_SESSION* ssl_lookup_sess_in_cache(ssl_connection_st* s, const unsigned char* id,
                                                    size_t len);
void ssl_update_cache(ssl_connection_st* s, int mode);
