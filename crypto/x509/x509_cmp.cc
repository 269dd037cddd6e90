// Comparison and hashing of names and certificates, searches of certificate stacks, adding to
// them, and the check of a private key against a certificate. Names compare and hash by the
// encodings they keep, brought up to date first.
#include <cstring>

#include "crypto/x509/x509_checks.h"
#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

// Brings the kept encodings of a changed name up to date.
bool name_current(const X509_NAME* n) {
  if (n->canon_enc != nullptr && !n->modified) return true;
  return i2d_X509_NAME(n, nullptr) >= 0;
}

// The first four bytes of the digest read as a little-endian number, as the hashed certificate
// directories name their files; 0 on failure.
unsigned long digest_hash(const char* alg, TSRL_LIB_CTX* libctx, const char* propq,
                          const void* data, size_t len, bool* ok) {
  *ok = false;
  EVP_MD* md = EVP_MD_fetch(libctx, alg, propq);
  if (md == nullptr) return 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  const int r = EVP_Digest(data, len, out, nullptr, md, nullptr);
  EVP_MD_free(md);
  if (!r) return 0;
  *ok = true;
  return tsrl::bytes::load_le32(out);
}

}  // namespace

extern "C" int X509_NAME_cmp(const X509_NAME* a, const X509_NAME* b) {
  if (b == nullptr) return a != nullptr ? 1 : 0;
  if (a == nullptr) return -1;
  if (!name_current(a) || !name_current(b)) return -2;
  if (a->canon_enclen != b->canon_enclen) return a->canon_enclen < b->canon_enclen ? -1 : 1;
  if (a->canon_enclen == 0) return 0;
  if (a->canon_enc == nullptr || b->canon_enc == nullptr) return -2;
  const int r = memcmp(a->canon_enc, b->canon_enc, static_cast<size_t>(a->canon_enclen));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

extern "C" unsigned long X509_NAME_hash_ex(const X509_NAME* x, TSRL_LIB_CTX* libctx,
                                           const char* propq, int* pok) {
  bool ok = false;
  unsigned long ret = 0;
  if (x != nullptr && i2d_X509_NAME(x, nullptr) >= 0) {
    static constexpr unsigned char kEmpty[1] = {0};
    const unsigned char* data = x->canon_enc != nullptr ? x->canon_enc : kEmpty;
    ret = digest_hash("SHA1", libctx, propq, data, static_cast<size_t>(x->canon_enclen), &ok);
  }
  if (pok != nullptr) *pok = ok ? 1 : 0;
  return ret;
}

extern "C" unsigned long X509_NAME_hash_old(const X509_NAME* x) {
  if (x == nullptr || i2d_X509_NAME(x, nullptr) < 0) return 0;
  bool ok = false;
  return digest_hash("MD5", nullptr, "-fips", x->bytes->data, x->bytes->length, &ok);
}

namespace {

// The certificate's whole DER as its fields stand now; its length, or -1.
int fresh_der(const X509* x, unsigned char** out) {
  *out = nullptr;
  return i2d_X509(x, out);
}

int sign_of(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

bool has_digest(const X509* x) {
  return x->ex_cached != 0 && (x->ex_flags & kExflagSet) != 0 &&
         (x->ex_flags & kExflagNoFingerprint) == 0;
}

}  // namespace

// Certificates compare by their current encodings, so two that differ in any field never
// count as equal. Cached digests, which the setters keep current, settle most differences
// without encoding.
extern "C" int X509_cmp(const X509* a, const X509* b) {
  if (a == b) return 0;
  if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
  // The digests come with the extension cache: filled here, so that a store or a list
  // compares thousands of certificates by 20 bytes each rather than by encoding both.
  // An invalid certificate's cache reports an error that is no concern of the comparison.
  (void)ERR_set_mark();
  (void)tsrl_x509v3_cache_extensions(const_cast<X509*>(a));
  (void)tsrl_x509v3_cache_extensions(const_cast<X509*>(b));
  (void)ERR_pop_to_mark();
  if (has_digest(a) && has_digest(b)) {
    const int r = memcmp(a->sha1_hash, b->sha1_hash, sizeof(a->sha1_hash));
    if (r != 0) return sign_of(r);
  }
  unsigned char* da = nullptr;
  unsigned char* db = nullptr;
  const int la = fresh_der(a, &da);
  const int lb = fresh_der(b, &db);
  int ret = -2;
  if (la > 0 && lb > 0) {
    if (la != lb)
      ret = la < lb ? -1 : 1;
    else
      ret = sign_of(memcmp(da, db, static_cast<size_t>(la)));
  }
  TSRL_free(da);
  TSRL_free(db);
  return ret;
}

extern "C" int X509_issuer_and_serial_cmp(const X509* a, const X509* b) {
  if (b == nullptr) return a != nullptr ? 1 : 0;
  if (a == nullptr) return -1;
  const int r = ASN1_INTEGER_cmp(&a->cert_info.serialNumber, &b->cert_info.serialNumber);
  if (r != 0) return r < 0 ? -1 : 1;
  return X509_NAME_cmp(a->cert_info.issuer, b->cert_info.issuer);
}

extern "C" int X509_issuer_name_cmp(const X509* a, const X509* b) {
  return X509_NAME_cmp(a->cert_info.issuer, b->cert_info.issuer);
}

extern "C" int X509_subject_name_cmp(const X509* a, const X509* b) {
  return X509_NAME_cmp(a->cert_info.subject, b->cert_info.subject);
}

extern "C" unsigned long X509_issuer_name_hash(X509* a) {
  return X509_NAME_hash_ex(a->cert_info.issuer, nullptr, nullptr, nullptr);
}

extern "C" unsigned long X509_subject_name_hash(X509* x) {
  return X509_NAME_hash_ex(x->cert_info.subject, nullptr, nullptr, nullptr);
}

extern "C" unsigned long X509_issuer_name_hash_old(X509* a) {
  return X509_NAME_hash_old(a->cert_info.issuer);
}

extern "C" unsigned long X509_subject_name_hash_old(X509* x) {
  return X509_NAME_hash_old(x->cert_info.subject);
}

extern "C" unsigned long X509_issuer_and_serial_hash(X509* a) {
  char* line = X509_NAME_oneline(a->cert_info.issuer, nullptr, 0);
  if (line == nullptr) return 0;
  auto free_line = tsrl::scope_exit([&] { TSRL_free(line); });
  EVP_MD* md = EVP_MD_fetch(a->libctx, "MD5", a->propq);
  if (md == nullptr) return 0;
  auto free_md = tsrl::scope_exit([&] { EVP_MD_free(md); });
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return 0;
  auto free_ctx = tsrl::scope_exit([&] { EVP_MD_CTX_free(ctx); });
  const ASN1_INTEGER* serial = &a->cert_info.serialNumber;
  unsigned char out[EVP_MAX_MD_SIZE];
  if (!EVP_DigestInit_ex(ctx, md, nullptr) || !EVP_DigestUpdate(ctx, line, strlen(line)) ||
      !EVP_DigestUpdate(ctx, serial->data, static_cast<size_t>(serial->length)) ||
      !EVP_DigestFinal_ex(ctx, out, nullptr))
    return 0;
  return tsrl::bytes::load_le32(out);
}

extern "C" X509* X509_find_by_issuer_and_serial(TESSREL_STACK* sk, const X509_NAME* name,
                                                const ASN1_INTEGER* serial) {
  if (sk == nullptr) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(sk); ++i) {
    auto* x = static_cast<X509*>(TESSREL_sk_value(sk, i));
    if (x == nullptr || ASN1_INTEGER_cmp(&x->cert_info.serialNumber, serial) != 0) continue;
    if (name == nullptr ? x->cert_info.issuer == nullptr
                        : X509_NAME_cmp(x->cert_info.issuer, name) == 0)
      return x;
  }
  return nullptr;
}

extern "C" X509* X509_find_by_subject(TESSREL_STACK* sk, const X509_NAME* name) {
  for (int i = 0; i < TESSREL_sk_num(sk); ++i) {
    auto* x = static_cast<X509*>(TESSREL_sk_value(sk, i));
    if (x != nullptr && X509_NAME_cmp(x->cert_info.subject, name) == 0) return x;
  }
  return nullptr;
}

extern "C" int X509_add_cert(TESSREL_STACK* sk, X509* cert, int flags) {
  if (sk == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (cert == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if ((flags & X509_ADD_FLAG_NO_DUP) != 0) {
    for (int i = 0; i < TESSREL_sk_num(sk); ++i) {
      auto* x = static_cast<X509*>(TESSREL_sk_value(sk, i));
      if (x == cert || X509_cmp(x, cert) == 0) return 1;
    }
  }
  if ((flags & X509_ADD_FLAG_NO_SS) != 0) {
    const int ss = X509_self_signed(cert, 0);
    if (ss != 0) return ss > 0 ? 1 : 0;
  }
  const int where = (flags & X509_ADD_FLAG_PREPEND) != 0 ? 0 : TESSREL_sk_num(sk);
  if (TESSREL_sk_insert(sk, cert, where) <= 0) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  if ((flags & X509_ADD_FLAG_UP_REF) != 0) (void)X509_up_ref(cert);
  return 1;
}

int tsrl_x509_add_cert_new(TESSREL_STACK** psk, X509* cert, int flags) {
  if (*psk == nullptr && (*psk = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  return X509_add_cert(*psk, cert, flags);
}

int tsrl_x509_add_certs_new(TESSREL_STACK** psk, const TESSREL_STACK* certs, int flags) {
  const int n = TESSREL_sk_num(certs);
  const bool prepend = (flags & X509_ADD_FLAG_PREPEND) != 0;
  for (int i = 0; i < n; ++i) {
    // Prepending walks from the last so that the certificates keep their order at the front.
    auto* cert = static_cast<X509*>(TESSREL_sk_value(certs, prepend ? n - 1 - i : i));
    if (!tsrl_x509_add_cert_new(psk, cert, flags)) return 0;
  }
  return 1;
}

extern "C" int X509_add_certs(TESSREL_STACK* sk, TESSREL_STACK* certs, int flags) {
  if (sk == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return tsrl_x509_add_certs_new(&sk, certs, flags);
}

extern "C" TESSREL_STACK* X509_chain_up_ref(TESSREL_STACK* chain) {
  TESSREL_STACK* ret = TESSREL_sk_dup(chain);
  if (ret == nullptr) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(ret); ++i) {
    if (!X509_up_ref(static_cast<X509*>(TESSREL_sk_value(ret, i)))) {
      while (--i >= 0) X509_free(static_cast<X509*>(TESSREL_sk_value(ret, i)));
      TESSREL_sk_free(ret);
      return nullptr;
    }
  }
  return ret;
}

namespace {

// 1 the same key, 0 another key (the reason queued), -1 when memory cut the comparison short.
int pkey_match(const EVP_PKEY* pub, const EVP_PKEY* priv) {
  if (pub == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  const uint32_t refusals = tsrl_mem_refusals();
  const int eq = EVP_PKEY_eq(pub, priv);
  if (eq == 1) return 1;
  // A comparison cut short by memory tells nothing of the key.
  if (tsrl_mem_refusals() != refusals) return TSRL_FAIL(-1, ERR_LIB_X509, ERR_R_MALLOC_FAILURE);
  switch (eq) {
    case 0:
      return TSRL_FAIL(0, ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH);
    case -1:
      return TSRL_FAIL(0, ERR_LIB_X509, X509_R_KEY_TYPE_MISMATCH);
    case -2:
      return TSRL_FAIL(0, ERR_LIB_X509, X509_R_UNKNOWN_KEY_TYPE);
    default:
      return 0;
  }
}

}  // namespace

int tsrl_x509_check_private_key(const EVP_PKEY* pub, const EVP_PKEY* priv) {
  return pkey_match(pub, priv) == 1 ? 1 : 0;
}

extern "C" int X509_check_private_key(const X509* cert, const EVP_PKEY* pkey) {
  const EVP_PKEY* pub = cert != nullptr ? X509_PUBKEY_get0(cert->cert_info.key) : nullptr;
  if (pub == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, X509_R_UNABLE_TO_GET_CERTS_PUBLIC_KEY);
  return tsrl_x509_check_private_key(pub, pkey);
}

int tsrl_x509_key_matches(const X509* cert, const EVP_PKEY* pkey) {
  (void)ERR_set_mark();
  const EVP_PKEY* pub = cert != nullptr ? X509_PUBKEY_get0(cert->cert_info.key) : nullptr;
  const int match = pub != nullptr ? pkey_match(pub, pkey) : 0;
  (void)ERR_pop_to_mark();
  return match < 0 ? TSRL_FAIL(-1, ERR_LIB_X509, ERR_R_MALLOC_FAILURE) : match;
}

extern "C" int X509_CRL_cmp(const X509_CRL* a, const X509_CRL* b) {
  return X509_NAME_cmp(a->crl.issuer, b->crl.issuer);
}

// Lists match by the SHA-1 digests their decoding cached.
extern "C" int X509_CRL_match(const X509_CRL* a, const X509_CRL* b) {
  if ((a->flags & kExflagNoFingerprint) != 0 || (b->flags & kExflagNoFingerprint) != 0) return -2;
  return sign_of(memcmp(a->sha1_hash, b->sha1_hash, sizeof(a->sha1_hash)));
}
