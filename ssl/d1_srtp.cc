// The SRTP protection profiles (RFC 5764) that the use_srtp extension offers and chooses: the
// profile table, profile lists from ":"-separated names, and the queries.
#include <cstring>

#include "ssl/dtls_local.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

// Registered DTLS-SRTP protection profiles (RFC 5764, RFC 7714, RFC 8723, RFC 8269).
constexpr SRTP_PROTECTION_PROFILE kSrtpProfiles[] = {
    {"SRTP_AES128_CM_SHA1_80", SRTP_AES128_CM_SHA1_80},
    {"SRTP_AES128_CM_SHA1_32", SRTP_AES128_CM_SHA1_32},
    {"SRTP_AEAD_AES_128_GCM", SRTP_AEAD_AES_128_GCM},
    {"SRTP_AEAD_AES_256_GCM", SRTP_AEAD_AES_256_GCM},
    {"SRTP_DOUBLE_AEAD_AES_128_GCM_AEAD_AES_128_GCM",
     SRTP_DOUBLE_AEAD_AES_128_GCM_AEAD_AES_128_GCM},
    {"SRTP_DOUBLE_AEAD_AES_256_GCM_AEAD_AES_256_GCM",
     SRTP_DOUBLE_AEAD_AES_256_GCM_AEAD_AES_256_GCM},
    {"SRTP_ARIA_128_CTR_HMAC_SHA1_80", SRTP_ARIA_128_CTR_HMAC_SHA1_80},
    {"SRTP_ARIA_128_CTR_HMAC_SHA1_32", SRTP_ARIA_128_CTR_HMAC_SHA1_32},
    {"SRTP_ARIA_256_CTR_HMAC_SHA1_80", SRTP_ARIA_256_CTR_HMAC_SHA1_80},
    {"SRTP_ARIA_256_CTR_HMAC_SHA1_32", SRTP_ARIA_256_CTR_HMAC_SHA1_32},
    {"SRTP_AEAD_ARIA_128_GCM", SRTP_AEAD_ARIA_128_GCM},
    {"SRTP_AEAD_ARIA_256_GCM", SRTP_AEAD_ARIA_256_GCM},
};

// The name is a slice of a longer list and need not end at len, so the lengths are compared before
// the bytes; a mere prefix of a profile name does not match. The result points into the static
// table, so equal names give equal pointers.
const SRTP_PROTECTION_PROFILE* find_profile(const char* name, size_t len) {
  for (const SRTP_PROTECTION_PROFILE& p : kSrtpProfiles)
    if (std::strlen(p.name) == len && std::memcmp(p.name, name, len) == 0) return &p;
  return nullptr;
}

}  // namespace

// Collects the profiles in a new stack and replaces *out only once every name was accepted, so a
// bad list leaves the previous one in force.
int ssl_ctx_make_profiles(const char* profiles_string, TESSREL_STACK** out) {
  TESSREL_STACK* profiles = TESSREL_sk_new_null();
  if (profiles == nullptr) {
    ERR_raise(ERR_LIB_SSL, SSL_R_SRTP_COULD_NOT_ALLOCATE_PROFILES);
    return 1;
  }
  // Frees the stack alone, as its entries belong to the static table.
  auto fail = [&](int reason) {
    ERR_raise(ERR_LIB_SSL, reason);
    TESSREL_sk_free(profiles);
    return 1;
  };
  const char* ptr = profiles_string;
  for (;;) {
    const char* col = std::strchr(ptr, ':');
    // For "SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_128_GCM" len is 22, then 21. An empty list or a
    // trailing colon gives a name of length 0, which matches no profile and fails the whole list.
    const size_t len = col != nullptr ? static_cast<size_t>(col - ptr) : std::strlen(ptr);
    const SRTP_PROTECTION_PROFILE* p = find_profile(ptr, len);
    if (p == nullptr) return fail(SSL_R_SRTP_UNKNOWN_PROTECTION_PROFILE);
    // A profile named twice is refused; the repeated name yields the same table pointer.
    if (TESSREL_sk_find(profiles, p) >= 0) return fail(SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST);
    if (TESSREL_sk_push(profiles, p) <= 0) return fail(SSL_R_SRTP_COULD_NOT_ALLOCATE_PROFILES);
    if (col == nullptr) break;
    ptr = col + 1;
  }
  TESSREL_sk_free(*out);
  *out = profiles;
  return 0;
}

extern "C" {

int SSL_CTX_set_tlsext_use_srtp(SSL_CTX* ctx, const char* profiles) {
  // No QUIC context exists in this library, so every context is of the TLS family.
  return ssl_ctx_make_profiles(profiles, &ctx->srtp_profiles);
}

// An SSL that yields no TLS connection is reported as 1, the same value as a bad list.
int SSL_set_tlsext_use_srtp(SSL* s, const char* profiles) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(s);
  if (sc == nullptr) return 1;
  return ssl_ctx_make_profiles(profiles, &sc->srtp_profiles);
}

// The connection's own list wins over its context's. The stack stays theirs, so the caller must
// not free it.
TESSREL_STACK* SSL_get_srtp_profiles(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  if (sc->srtp_profiles != nullptr) return sc->srtp_profiles;
  return s->ctx != nullptr ? s->ctx->srtp_profiles : nullptr;
}

// The cast only fits the public signature; table entries are constant and must not be written
// through the result.
SRTP_PROTECTION_PROFILE* SSL_get_selected_srtp_profile(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  return const_cast<SRTP_PROTECTION_PROFILE*>(sc->srtp_profile);
}

}  // extern "C"
