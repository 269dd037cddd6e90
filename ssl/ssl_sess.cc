// Sessions: creation, reference counting, copies, and the accessors of the session record.
#include <cstring>
#include <utility>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/err.h"

namespace {

// Replaces an owned byte field with a copy of len bytes (none for null data or length 0); on a
// failed copy both fields are left empty.
int set_bytes(unsigned char** field, uint32_t* field_len, const void* data, size_t len) {
  // The old value goes first, so every failure below leaves the field empty instead of keeping the
  // old bytes. Empty means a null pointer together with length 0, and both are reset as a pair.
  TSRL_free(*field);
  *field = nullptr;
  *field_len = 0;
  if (data == nullptr || len == 0) return 1;
  // Lengths are kept in 32 bits. A larger one would be cut short by the cast below and no longer
  // match the copied bytes.
  if (len > UINT32_MAX) return 0;
  *field = static_cast<unsigned char*>(TSRL_memdup(data, len));
  if (*field == nullptr) return 0;
  *field_len = static_cast<uint32_t>(len);
  return 1;
}

// A copy of an owned string into dst, which starts null; false when the copy fails.
bool dup_string(char** dst, const char* src) {
  // A null source is no failure: dst just stays null, so callers need no check of their own.
  if (src == nullptr) return true;
  *dst = TSRL_strdup(src);
  return *dst != nullptr;
}

bool dup_bytes(unsigned char** dst, const unsigned char* src, uint32_t len) {
  if (src == nullptr) return true;
  *dst = static_cast<unsigned char*>(TSRL_memdup(src, len));
  return *dst != nullptr;
}

// Adapter with the void* signature that TESSREL_sk_pop_free calls for each element of the peer
// chain.
void free_x509(void* x) { X509_free(static_cast<X509*>(x)); }

// Copies the record bytewise, then rebuilds what the copy must own: certificates and the raw key
// are shared by taking a reference, while strings and byte fields are duplicated. The cipher
// pointer is simply shared. The copy starts with one reference and in no cache. Returns null on
// failure, with the partial copy released.
SSL_SESSION* session_dup_intern(const SSL_SESSION* src, int ticket) {
  auto* dest = static_cast<SSL_SESSION*>(TSRL_malloc(sizeof(SSL_SESSION)));
  if (dest == nullptr) return nullptr;
  // Every field up to the list links; the owned pointers are made afresh below.
  std::memcpy(dest, src, offsetof(SSL_SESSION, owner));
  // After the memcpy these pointers still belong to src. All must be cleared before the guard
  // below is armed, or an early return would make SSL_SESSION_free release memory and references
  // that src still holds. A new owned pointer field needs a line here, a copy step below and a
  // release in SSL_SESSION_free.
  dest->psk_identity_hint = nullptr;
  dest->psk_identity = nullptr;
  dest->peer_rpk = nullptr;
  dest->peer = nullptr;
  dest->peer_chain = nullptr;
  dest->ex_data = CRYPTO_EX_DATA{};
  dest->hostname = nullptr;
  dest->tick = nullptr;
  dest->alpn_selected = nullptr;
  dest->srp_username = nullptr;
  dest->ticket_appdata = nullptr;
  dest->owner = nullptr;
  dest->prev = nullptr;
  dest->next = nullptr;
  // The copied count is src's. It has to be 1 here so that a single SSL_SESSION_free, by the guard
  // or by the caller, destroys the copy.
  dest->references = 1;
  // From here on each early return frees the half-built copy; fields not reached yet are null.
  auto release = tsrl::scope_exit([&dest] { SSL_SESSION_free(dest); });

  if (!CRYPTO_new_ex_data(CRYPTO_EX_INDEX_SSL_SESSION, dest, &dest->ex_data))
    return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  if (src->peer != nullptr) {
    // The pointer is stored only once the reference is held, so a failure here does not make the
    // guard drop a reference that was never taken.
    if (!X509_up_ref(src->peer)) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_X509_LIB);
    dest->peer = src->peer;
  }
  if (src->peer_chain != nullptr) {
    dest->peer_chain = TESSREL_sk_new_null();
    if (dest->peer_chain == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_X509_LIB);
    for (int i = 0; i < TESSREL_sk_num(src->peer_chain); ++i) {
      auto* x = static_cast<X509*>(TESSREL_sk_value(src->peer_chain, i));
      if (!X509_up_ref(x)) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_X509_LIB);
      if (!TESSREL_sk_push(dest->peer_chain, x)) {
        // The chain did not take this certificate, so freeing the chain would miss the reference
        // just acquired.
        X509_free(x);
        return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_X509_LIB);
      }
    }
  }
  if (src->peer_rpk != nullptr) {
    if (!EVP_PKEY_up_ref(src->peer_rpk)) return nullptr;
    dest->peer_rpk = src->peer_rpk;
  }
  if (!dup_string(&dest->psk_identity_hint, src->psk_identity_hint) ||
      !dup_string(&dest->psk_identity, src->psk_identity))
    return nullptr;
  // Runs after CRYPTO_new_ex_data has set up the destination, and carries over the application
  // data attached to src.
  if (!CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_SSL_SESSION, &dest->ex_data, &src->ex_data))
    return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  if (!dup_string(&dest->hostname, src->hostname)) return nullptr;
  if (ticket != 0 && src->tick != nullptr) {
    if (!dup_bytes(&dest->tick, src->tick, src->ticklen)) return nullptr;
  } else {
    // The memcpy brought src's ticket length along. Without this reset, SSL_SESSION_has_ticket
    // would report a ticket while tick is null.
    dest->ticklen = 0;
    dest->tick_lifetime_hint = 0;
  }
  if (!dup_bytes(&dest->alpn_selected, src->alpn_selected, src->alpn_selected_len) ||
      !dup_string(&dest->srp_username, src->srp_username) ||
      !dup_bytes(&dest->ticket_appdata, src->ticket_appdata, src->ticket_appdata_len))
    return nullptr;
  // The copy is complete: disarm the guard and hand the one reference to the caller.
  release.release();
  return dest;
}

}  // namespace

void ssl_session_calculate_timeout(SSL_SESSION* s) {
  // An expiry past the end of the 64-bit clock never comes.
  TSRL_TIME sum = s->time + s->timeout;
  // Unsigned addition wraps, so a sum below time shows an overflow. With time = UINT64_MAX - 5 and
  // timeout = 10 the sum is 4, and the expiry becomes UINT64_MAX.
  s->calc_timeout = sum < s->time ? UINT64_MAX : sum;
}

// Unlike SSL_SESSION_dup, which keeps the flag, this clears not_resumable, so a copy of a session
// already removed from the cache can be resumed. Pass ticket as 0 to leave the ticket out.
SSL_SESSION* ssl_session_dup(const SSL_SESSION* src, int ticket) {
  SSL_SESSION* dest = session_dup_intern(src, ticket);
  if (dest != nullptr) dest->not_resumable = 0;
  return dest;
}

extern "C" {

SSL_SESSION* SSL_SESSION_new(void) {
  if (!TESSREL_init_ssl(TESSREL_INIT_LOAD_SSL_STRINGS, nullptr)) return nullptr;
  auto* s = static_cast<SSL_SESSION*>(TSRL_zalloc(sizeof(SSL_SESSION)));
  if (s == nullptr) return nullptr;
  // Times in the record are nanoseconds. Both timeout and time must be set before
  // ssl_session_calculate_timeout derives the expiry from them.
  s->timeout = kSslSessionNewTimeoutSeconds * kSslNanosPerSecond;
  s->verify_result = 1;  // not verified yet
  s->max_fragment_len_mode = kSslMaxFragmentLenNone;
  s->time = tsrl_time_now();
  ssl_session_calculate_timeout(s);
  s->references = 1;
  if (!CRYPTO_new_ex_data(CRYPTO_EX_INDEX_SSL_SESSION, s, &s->ex_data)) {
    // A plain free is enough, as the record owns nothing yet.
    TSRL_free(s);
    return nullptr;
  }
  return s;
}

// The count returned is the one after the addition, so a result of 1 means that nobody held the
// session before, and the call reports 0.
int SSL_SESSION_up_ref(SSL_SESSION* s) { return tsrl::refcount_add(&s->references, 1) > 1; }

void SSL_SESSION_free(SSL_SESSION* s) {
  if (s == nullptr) return;
  // Only the last holder goes on. With two references the first call takes the count to 1 and
  // returns; the second takes it to 0 and destroys the record.
  if (tsrl::refcount_add(&s->references, -1) > 0) return;
  // Comes first, while the session's other fields are still intact for any free callbacks
  // registered for the application data.
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_SSL_SESSION, s, &s->ex_data);
  TESSREL_cleanse(s->master_key, sizeof(s->master_key));
  TESSREL_cleanse(s->session_id, sizeof(s->session_id));
  X509_free(s->peer);
  EVP_PKEY_free(s->peer_rpk);
  TESSREL_sk_pop_free(s->peer_chain, free_x509);
  TSRL_free(s->hostname);
  TSRL_free(s->tick);
  TSRL_free(s->psk_identity_hint);
  TSRL_free(s->psk_identity);
  TSRL_free(s->srp_username);
  TSRL_free(s->alpn_selected);
  TSRL_free(s->ticket_appdata);
  // Wipes the whole record before releasing it, which covers fields not cleansed one by one above.
  TSRL_clear_free(s, sizeof(*s));
}

SSL_SESSION* SSL_SESSION_dup(const SSL_SESSION* src) { return session_dup_intern(src, 1); }

const unsigned char* SSL_SESSION_get_id(const SSL_SESSION* s, unsigned int* len) {
  if (len != nullptr) *len = s->session_id_length;
  return s->session_id;
}

const unsigned char* SSL_SESSION_get0_id_context(const SSL_SESSION* s, unsigned int* len) {
  if (len != nullptr) *len = s->sid_ctx_length;
  return s->sid_ctx;
}

// The id is part of the cache's key, both for hashing and comparing, so it must not change while
// the session is cached; the table could no longer find the entry.
int SSL_SESSION_set1_id(SSL_SESSION* s, const unsigned char* sid, unsigned int sid_len) {
  if (s == nullptr || (sid == nullptr && sid_len > 0))
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  if (sid_len > kSslMaxSessionIdLength)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_SSL_SESSION_ID_TOO_LONG);
  s->session_id_length = sid_len;
  // A caller may pass the session's own id buffer, for instance to shorten the id; memcpy must not
  // be given overlapping ranges. Bytes past the new length keep their old values, which the
  // cache's hash and comparison ignore.
  if (sid != s->session_id && sid_len > 0) std::memcpy(s->session_id, sid, sid_len);
  return 1;
}

int SSL_SESSION_set1_id_context(SSL_SESSION* s, const unsigned char* sid_ctx,
                                unsigned int sid_ctx_len) {
  if (s == nullptr || (sid_ctx == nullptr && sid_ctx_len > 0))
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  if (sid_ctx_len > SSL_MAX_SID_CTX_LENGTH)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG);
  s->sid_ctx_length = sid_ctx_len;
  if (sid_ctx != s->sid_ctx && sid_ctx_len > 0) std::memcpy(s->sid_ctx, sid_ctx, sid_ctx_len);
  return 1;
}

int SSL_SESSION_get_protocol_version(const SSL_SESSION* s) { return s->ssl_version; }

// The version belongs to the cache key too, so set it before the session is cached.
int SSL_SESSION_set_protocol_version(SSL_SESSION* s, int version) {
  s->ssl_version = version;
  return 1;
}

const SSL_CIPHER* SSL_SESSION_get0_cipher(const SSL_SESSION* s) { return s->cipher; }

// Stores the pointer without taking ownership; SSL_SESSION_free does not release it.
int SSL_SESSION_set_cipher(SSL_SESSION* s, const SSL_CIPHER* cipher) {
  s->cipher = cipher;
  return 1;
}

unsigned int SSL_SESSION_get_compress_id(const SSL_SESSION* s) { return s->compress_meth; }

const char* SSL_SESSION_get0_hostname(const SSL_SESSION* s) { return s->hostname; }

// A null name clears the field and counts as success. If the copy fails the old name is gone as
// well and 0 is returned.
int SSL_SESSION_set1_hostname(SSL_SESSION* s, const char* hostname) {
  TSRL_free(s->hostname);
  s->hostname = nullptr;
  if (hostname == nullptr) return 1;
  s->hostname = TSRL_strdup(hostname);
  return s->hostname != nullptr;
}

int SSL_SESSION_has_ticket(const SSL_SESSION* s) { return s->ticklen > 0; }

void SSL_SESSION_get0_ticket(const SSL_SESSION* s, const unsigned char** tick, size_t* len) {
  *len = s->ticklen;
  // Callers that only want the length may pass a null tick, but len is always written. The bytes
  // stay owned by the session.
  if (tick != nullptr) *tick = s->tick;
}

unsigned long SSL_SESSION_get_ticket_lifetime_hint(const SSL_SESSION* s) {
  return s->tick_lifetime_hint;
}

uint32_t SSL_SESSION_get_max_early_data(const SSL_SESSION* s) { return s->max_early_data; }

int SSL_SESSION_set_max_early_data(SSL_SESSION* s, uint32_t max_early_data) {
  s->max_early_data = max_early_data;
  return 1;
}

void SSL_SESSION_get0_alpn_selected(const SSL_SESSION* s, const unsigned char** alpn, size_t* len) {
  *alpn = s->alpn_selected;
  *len = s->alpn_selected_len;
}

int SSL_SESSION_set1_alpn_selected(SSL_SESSION* s, const unsigned char* alpn, size_t len) {
  return set_bytes(&s->alpn_selected, &s->alpn_selected_len, alpn, len);
}

int SSL_SESSION_set1_ticket_appdata(SSL_SESSION* s, const void* data, size_t len) {
  return set_bytes(&s->ticket_appdata, &s->ticket_appdata_len, data, len);
}

int SSL_SESSION_get0_ticket_appdata(SSL_SESSION* s, void** data, size_t* len) {
  *data = s->ticket_appdata;
  *len = s->ticket_appdata_len;
  return 1;
}

// A borrowed pointer: no reference is taken, so it lasts only as long as the session holds the
// certificate.
X509* SSL_SESSION_get0_peer(SSL_SESSION* s) { return s->peer; }

EVP_PKEY* SSL_SESSION_get0_peer_rpk(SSL_SESSION* s) { return s->peer_rpk; }

int SSL_SESSION_set_ex_data(SSL_SESSION* s, int idx, void* arg) {
  return CRYPTO_set_ex_data(&s->ex_data, idx, arg);
}

void* SSL_SESSION_get_ex_data(const SSL_SESSION* s, int idx) {
  return CRYPTO_get_ex_data(&s->ex_data, idx);
}

// Needs something a peer can offer, an id or a ticket. Removal from the cache sets not_resumable,
// which rules out resumption even when both are present.
int SSL_SESSION_is_resumable(const SSL_SESSION* s) {
  return s->not_resumable == 0 && (s->session_id_length > 0 || s->ticklen > 0);
}

long SSL_SESSION_get_time(const SSL_SESSION* s) {
  // Division drops the fraction: 1999999999 nanoseconds read as 1 second.
  return s == nullptr ? 0 : static_cast<long>(s->time / kSslNanosPerSecond);
}

time_t SSL_SESSION_get_time_ex(const SSL_SESSION* s) {
  return s == nullptr ? 0 : static_cast<time_t>(s->time / kSslNanosPerSecond);
}

long SSL_SESSION_get_timeout(const SSL_SESSION* s) {
  return s == nullptr ? 0 : static_cast<long>(s->timeout / kSslNanosPerSecond);
}

}  // extern "C"
