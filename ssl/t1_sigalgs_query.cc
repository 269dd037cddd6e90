// Queries of a connection's signature schemes and groups, and the text of the built-in
// schemes a library context can use.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/same_function.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/ssl.h"

namespace {

// The text grows by this many bytes.
constexpr size_t kTextStep = 100;

// Each out pointer is optional, so a caller can ask for just the values it wants. A null lu means
// the scheme has no usable row: the three NIDs become NID_undef, while rsig and rhash still come
// from the code itself. For code 0x0403, rhash gets 0x04 and rsig gets 0x03.
void fill_outs(const TLS_SIGALG_ENTRY* lu, uint16_t code, int* psign, int* phash, int* psignhash,
               unsigned char* rsig, unsigned char* rhash) {
  if (psign != nullptr) *psign = lu != nullptr ? lu->sig : NID_undef;
  if (phash != nullptr) *phash = lu != nullptr ? lu->hash : NID_undef;
  if (psignhash != nullptr) *psignhash = lu != nullptr ? lu->sigandhash : NID_undef;
  if (rsig != nullptr) *rsig = static_cast<unsigned char>(code & 0xff);
  if (rhash != nullptr) *rhash = static_cast<unsigned char>(code >> 8);
}

// The library context can hash, hold and operate a key for the row.
bool row_usable(TSRL_LIB_CTX* libctx, const TLS_SIGALG_ENTRY& lu, EVP_PKEY* probe) {
  if (lu.hash != NID_undef) {
    // The fetch is only a test of availability, so the digest is released at once. The check after
    // it looks at whether the pointer was null and does not read the digest.
    EVP_MD* md = EVP_MD_fetch(libctx, OBJ_nid2ln(lu.hash), nullptr);
    EVP_MD_free(md);
    if (md == nullptr) return false;
  }
  if (!EVP_PKEY_set_type(probe, lu.sig)) return false;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(libctx, probe, nullptr);
  EVP_PKEY_CTX_free(pctx);
  return pctx != nullptr;
}

}  // namespace

extern "C" {

const char* SSL_get0_group_name(SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  // TLS 1.3 knows the group of this key exchange; otherwise the session remembers it.
  uint16_t id = 0;
  if (tsrl_ssl_connection_is_tls13(sc) && sc->s3.did_kex)
    id = sc->s3.group_id;
  else if (sc->session != nullptr)
    id = static_cast<uint16_t>(sc->session->kex_group);
  // With neither a TLS 1.3 key exchange nor a session, id is still 0 here and 0 is what gets
  // looked up.
  return tls1_group_name_of(s->ctx, id);
}

int SSL_get_shared_sigalgs(SSL* s, int idx, int* psign, int* phash, int* psignhash,
                           unsigned char* rsig, unsigned char* rhash) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  // These rejections return 0 before an out pointer is written. The limit on the length keeps the
  // int cast of the returned count exact.
  if (sc == nullptr || sc->shared_sigalgs == nullptr || idx < 0 ||
      static_cast<size_t>(idx) >= sc->shared_sigalgslen || sc->shared_sigalgslen > INT32_MAX)
    return 0;
  const TLS_SIGALG_ENTRY* lu = sc->shared_sigalgs[idx];
  fill_outs(lu, lu->sigalg, psign, phash, psignhash, rsig, rhash);
  return static_cast<int>(sc->shared_sigalgslen);
}

int SSL_get_sigalgs(SSL* s, int idx, int* psign, int* phash, int* psignhash, unsigned char* rsig,
                    unsigned char* rhash) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->s3.peer_sigalgs == nullptr || sc->s3.peer_sigalgslen > INT32_MAX)
    return 0;
  const auto n = static_cast<int>(sc->s3.peer_sigalgslen);
  // A negative idx asks for the count alone and leaves the outputs unwritten. With three peer
  // schemes, -1 returns 3, 2 fills in the last one and returns 3, and 3 returns 0.
  if (idx >= 0) {
    if (idx >= n) return 0;
    const uint16_t code = sc->s3.peer_sigalgs[idx];
    // The peer may list a scheme that this context does not know or has disabled. The lookup then
    // gives null, and fill_outs reports undefined NIDs beside the raw code bytes.
    fill_outs(tls1_lookup_sigalg(s->ctx, code), code, psign, phash, psignhash, rsig, rhash);
  }
  return n;
}

int SSL_get_signature_type_nid(const SSL* s, int* pnid) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->s3.sigalg == nullptr) return 0;
  *pnid = sc->s3.sigalg->sig;
  return 1;
}

int SSL_get_peer_signature_type_nid(const SSL* s, int* pnid) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->s3.peer_sigalg == nullptr) return 0;
  *pnid = sc->s3.peer_sigalg->sig;
  return 1;
}

// The same queries under their other names.
int SSL_get_shared_sigalg(SSL*, int, int*, int*, int*, unsigned char*, unsigned char*)
    TSRL_SAME_FUNCTION_AS(SSL_get_shared_sigalgs);
int SSL_get_peer_sigalg(SSL*, int, int*, int*, int*, unsigned char*, unsigned char*)
    TSRL_SAME_FUNCTION_AS(SSL_get_sigalgs);
int SSL_get_own_signature_nid(const SSL*, int*) TSRL_SAME_FUNCTION_AS(SSL_get_signature_type_nid);
int SSL_get_peer_signature_nid(const SSL*, int*)
    TSRL_SAME_FUNCTION_AS(SSL_get_peer_signature_type_nid);

const char* SSL_group_to_name(SSL* s, int nid) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  // With the flag set, the low 16 bits of nid are the group id itself, for a group that has no
  // NID. Otherwise nid is mapped to an id first.
  const uint16_t id = (nid & kTlsGroupUnknownNidFlag) != 0 ? static_cast<uint16_t>(nid & 0xffff)
                                                           : tls1_nid_to_group_id(nid);
  return tls1_group_name_of(s->ctx, id);
}

// The caller owns the returned string. It is empty when no row is usable, because the buffer
// starts zeroed, and null when memory runs out.
char* SSL_get1_builtin_sigalgs(TSRL_LIB_CTX* libctx) {
  size_t cap = kTextStep;
  auto* text = static_cast<char*>(TSRL_zalloc(cap));
  EVP_PKEY* probe = EVP_PKEY_new();
  auto free_probe = tsrl::scope_exit([&] { EVP_PKEY_free(probe); });
  if (text == nullptr || probe == nullptr) {
    TSRL_free(text);
    return nullptr;
  }
  size_t len = 0;
  size_t n = 0;
  const TLS_SIGALG_ENTRY* rows = tls1_builtin_sigalgs(&n);
  for (size_t i = 0; i < n; ++i) {
    // An unusable row is an expected outcome, so the errors its probe queues are dropped. The mark
    // is popped before the name check, so the error raised there stays in the queue.
    ERR_set_mark();
    const bool usable = row_usable(libctx, rows[i], probe);
    ERR_pop_to_mark();
    if (!usable) continue;
    if (rows[i].name == nullptr) {
      ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
      continue;
    }
    const size_t namelen = std::strlen(rows[i].name);
    // The text needs len, a separator, namelen and a terminator. With cap 100 and len 90, a name
    // of 8 needs exactly 100 bytes and fits (99 < 100), while a name of 9 makes the buffer grow to
    // 200.
    while (namelen + len + 1 >= cap) {
      auto* grown = static_cast<char*>(TSRL_realloc(text, cap + kTextStep));
      if (grown == nullptr) {
        TSRL_free(text);
        return nullptr;
      }
      text = grown;
      cap += kTextStep;
    }
    if (len > 0) text[len++] = ':';
    // The terminator is copied too, so text is a complete string after each row. The next
    // separator overwrites it.
    std::memcpy(text + len, rows[i].name, namelen + 1);
    len += namelen;
  }
  return text;
}

}  // extern "C"
