// DANE matching (RFC 6698, RFC 7671): certificates of the chain and raw public keys against the
// peer's TLSA records, with the digests of their matching types; the record of the match.
#include <cstring>

#include "crypto/x509/x509_vfy_local.h"
#include "internal/dane.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

// Marks that no usage, selector or matching type has been taken up yet.
constexpr uint8_t kUnset = 0xff;

const danetls_record* record_at(const SSL_DANE* dane, int i) {
  return static_cast<const danetls_record*>(TESSREL_sk_value(dane->trecs, i));
}

// The DER a selector names: the whole certificate or its SubjectPublicKeyInfo.
unsigned char* dane_i2d(X509* cert, uint8_t selector, int* len) {
  // The null buffer makes the encoder allocate one; the caller owns the result and frees it with
  // TSRL_free.
  unsigned char* buf = nullptr;
  switch (selector) {
    case kDaneSelectorCert:
      *len = i2d_X509(cert, &buf);
      break;
    case kDaneSelectorSpki:
      *len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &buf);
      break;
    default:
      return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_BAD_SELECTOR);
  }
  if (*len <= 0 || buf == nullptr) {
    TSRL_free(buf);
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_ASN1_LIB);
  }
  return buf;
}

// The value a record of matching type mtype compares with: the DER itself, or its digest.
bool comparison_value(const SSL_DANE* dane, uint8_t mtype, const unsigned char* der, size_t derlen,
                      unsigned char* md, const unsigned char** cmp, size_t* cmplen) {
  // The bound check keeps mtype from indexing past the digest table. A type beyond mdmax, or one
  // without a digest, is compared as plain DER.
  const EVP_MD* digest = mtype <= dane->dctx->mdmax ? dane->dctx->mdevp[mtype] : nullptr;
  if (digest == nullptr) {
    *cmp = der;
    *cmplen = derlen;
    return true;
  }
  unsigned int mdlen = 0;
  // On success *cmp points into der or md, so both must stay alive and unchanged while the caller
  // compares.
  if (!EVP_Digest(der, derlen, md, &mdlen, digest, nullptr)) return false;
  *cmp = md;
  *cmplen = mdlen;
  return true;
}

// Types beyond the table rank 0, so they never outrank one that is listed.
uint8_t ordinal_of(const SSL_DANE* dane, uint8_t mtype) {
  return mtype <= dane->dctx->mdmax ? dane->dctx->mdord[mtype] : 0;
}

}  // namespace

void tsrl_x509_dane_reset(SSL_DANE* dane) {
  // mcert holds a reference and is released; mtlsa only points into trecs and is just cleared. A
  // depth of -1 means no match, which the matching code tests with mdpth < 0.
  X509_free(dane->mcert);
  dane->mcert = nullptr;
  dane->mtlsa = nullptr;
  dane->mdpth = -1;
  dane->pdpth = -1;
}

// Returns 1 for a match under a DANE usage, -1 when encoding or hashing fails, and otherwise 0. A
// PKIX match also gives 0 but is recorded in dane, since the chain must still be verified. The
// loop relies on trecs being grouped by usage and selector with preferred digests first, because a
// group's first record sets the ordinal.
int tsrl_x509_dane_match_cert(X509_STORE_CTX* ctx, X509* cert, int depth) {
  SSL_DANE* dane = ctx->dane;
  // With num_untrusted 2, a certificate at depth 2 starts with the TA usages and keeps only the
  // PKIX one.
  uint32_t mask = depth == 0 ? kDaneMaskEe : kDaneMaskTa;
  // A trust-store certificate can only be a PKIX anchor; once a PKIX match is recorded, only
  // DANE usages are still of interest.
  if (depth >= ctx->num_untrusted) mask &= kDaneMaskPkix;
  if (dane->mdpth >= 0) mask &= ~kDaneMaskPkix;
  // Without records of a usage still of interest, the certificate need not be encoded at all.
  if ((dane->umask & mask) == 0) return 0;

  uint8_t usage = kUnset;
  uint8_t selector = kUnset;
  uint8_t mtype = kUnset;
  uint8_t ordinal = 0;
  unsigned char* der = nullptr;
  int derlen = 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  const unsigned char* cmp = nullptr;
  size_t cmplen = 0;
  int matched = 0;
  for (int i = 0; i < TESSREL_sk_num(dane->trecs); ++i) {
    const danetls_record* t = record_at(dane, i);
    if ((mask & (1U << t->usage)) == 0) continue;
    if (usage != t->usage) {
      usage = t->usage;
      // Resetting mtype forces the comparison value to be set up again, while der is kept if the
      // selector has not changed.
      mtype = kUnset;
      ordinal = ordinal_of(dane, t->mtype);
    }
    if (selector != t->selector) {
      selector = t->selector;
      TSRL_free(der);
      // A failure leaves der null, so the free after the loop does not release the old buffer
      // twice.
      if ((der = dane_i2d(cert, selector, &derlen)) == nullptr) {
        matched = -1;
        break;
      }
      mtype = kUnset;
      ordinal = ordinal_of(dane, t->mtype);
    } else if (t->mtype != kDaneMatchFull && ordinal_of(dane, t->mtype) < ordinal) {
      // After the preferred digests of a selector, only full values are still tried.
      continue;
    }
    if (mtype != t->mtype) {
      mtype = t->mtype;
      if (!comparison_value(dane, mtype, der, static_cast<size_t>(derlen), md, &cmp, &cmplen)) {
        matched = -1;
        break;
      }
    }
    // The lengths are compared first, so memcmp never reads past the record's data.
    if (cmplen != t->dlen || std::memcmp(cmp, t->data, cmplen) != 0) continue;
    if ((kDaneMaskDane & (1U << t->usage)) != 0) matched = 1;
    // A DANE match replaces an earlier PKIX one: a PKIX match at depth 0 gives way to a DANE match
    // at depth 2.
    if (matched || dane->mdpth < 0) {
      dane->mdpth = depth;
      dane->mtlsa = const_cast<danetls_record*>(t);
      X509_free(dane->mcert);
      dane->mcert = X509_up_ref(cert) ? cert : nullptr;
    }
    break;
  }
  TSRL_free(der);
  return matched;
}

// Matches the bare key in ctx->rpk. With no certificate to compare, only DANE-EE records with the
// SPKI selector count. Returns 1, 0 or -1 as for certificates.
int tsrl_x509_dane_match_rpk(X509_STORE_CTX* ctx) {
  SSL_DANE* dane = ctx->dane;
  tsrl_x509_dane_reset(dane);
  unsigned char* der = nullptr;
  const int derlen = i2d_PUBKEY(ctx->rpk, &der);
  // An encoding failure sets -1, which also keeps the loop below from running.
  int matched = derlen <= 0 ? -1 : 0;
  // Starting from the full type with cmp at the DER lets leading full records be compared without
  // a call to comparison_value.
  uint8_t mtype = kDaneMatchFull;
  const unsigned char* cmp = der;
  size_t cmplen = derlen > 0 ? static_cast<size_t>(derlen) : 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  for (int i = 0; matched == 0 && i < TESSREL_sk_num(dane->trecs); ++i) {
    const danetls_record* t = record_at(dane, i);
    if (t->usage != kDaneUsageDaneEe || t->selector != kDaneSelectorSpki) continue;
    if (t->mtype != mtype) {
      mtype = t->mtype;
      if (!comparison_value(dane, mtype, der, static_cast<size_t>(derlen), md, &cmp, &cmplen)) {
        matched = -1;
        break;
      }
    }
    if (cmplen == t->dlen && std::memcmp(cmp, t->data, cmplen) == 0) {
      // The key stands for the peer itself, hence depth 0; mcert stays null from the reset.
      dane->mdpth = 0;
      dane->mtlsa = const_cast<danetls_record*>(t);
      matched = 1;
    }
  }
  TSRL_free(der);
  return matched;
}

// Only the pointer is stored, so dane must outlive its use by the context, and matches are written
// into the caller's object.
extern "C" void X509_STORE_CTX_set0_dane(X509_STORE_CTX* ctx, SSL_DANE* dane) { ctx->dane = dane; }
