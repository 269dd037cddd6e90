// DANE on contexts and connections: the digests of the matching types, the reference host, and
// the TLSA records checked, decoded and kept in the order verification tries them.
#include <climits>
#include <cstring>

#include "internal/dane.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509.h"

namespace {

// mtype is the index into the context's digest tables, and ord is the preference among matching
// types, where a higher value is tried earlier.
struct BuiltinMtype {
  uint8_t mtype;
  int nid;  // NID_undef: the full value, no digest
  uint8_t ord;
};
// The mtype values must run from 0 without gaps, because SSL_CTX_dane_enable sizes its tables by
// the number of rows and indexes them by mtype. The order puts SHA-512 before SHA-256 and the full
// value last.
constexpr BuiltinMtype kBuiltinMtypes[] = {
    {kDaneMatchFull, NID_undef, 0},
    {1, NID_sha256, 1},
    {2, NID_sha512, 2},
};
constexpr uint8_t kDaneUsageMax = kDaneUsageDaneEe;
constexpr uint8_t kDaneSelectorMax = kDaneSelectorSpki;

// Releases what a record owns: its data and, for a bare trust-anchor key, spki. A decoded
// trust-anchor certificate belongs to the connection's certs stack instead.
void free_record(danetls_record* t) {
  if (t == nullptr) return;
  TSRL_free(t->data);
  EVP_PKEY_free(t->spki);
  TSRL_free(t);
}

// Null means the matching type is beyond the table or disabled, and dane_tlsa_add refuses it in
// both cases.
const EVP_MD* mtype_digest(const dane_ctx_st* dctx, uint8_t mtype) {
  return mtype <= dctx->mdmax ? dctx->mdevp[mtype] : nullptr;
}

uint8_t mtype_ord(const dane_ctx_st* dctx, uint8_t mtype) {
  return mtype <= dctx->mdmax ? dctx->mdord[mtype] : 0;
}

// Decodes the data of a full-value record: one certificate or one SubjectPublicKeyInfo that
// uses every byte. 1 kept or discarded as its usage says, 0 refused, -1 internal failure.
int decode_full(const SSL_CTX* ctx, SSL_DANE* dane, danetls_record* t, const unsigned char* data,
                size_t dlen) {
  const unsigned char* p = data;
  const long len = static_cast<long>(dlen);
  if (t->selector == kDaneSelectorCert) {
    X509* cert = d2i_X509(nullptr, &p, len);
    // The decoder moves p past what it consumed, so p short of the end means trailing bytes. A
    // certificate whose public key cannot be extracted is refused as well.
    if (cert == nullptr || p != data + dlen || X509_get0_pubkey(cert) == nullptr) {
      X509_free(cert);
      return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DANE_TLSA_BAD_CERTIFICATE);
    }
    // Only trust-anchor certificates may be missing from the peer's chain.
    if (t->usage != kDaneUsagePkixTa && t->usage != kDaneUsageDaneTa) {
      // For the end-entity usages decoding was just a validity check; the raw bytes are already in
      // t->data for comparison.
      X509_free(cert);
      return 1;
    }
    if (dane->certs == nullptr && (dane->certs = TESSREL_sk_new_null()) == nullptr) {
      X509_free(cert);
      return TSRL_FAIL(-1, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
    }
    // A successful push hands the certificate to the stack, so only the failure path frees it.
    if (TESSREL_sk_push(dane->certs, cert) <= 0) {
      X509_free(cert);
      return TSRL_FAIL(-1, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
    }
    return 1;
  }
  // A key type may be known only to the connection's library context.
  EVP_PKEY* pkey = d2i_PUBKEY_ex(nullptr, &p, len, ctx->libctx, ctx->propq);
  if (pkey == nullptr || p != data + dlen) {
    EVP_PKEY_free(pkey);
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DANE_TLSA_BAD_PUBLIC_KEY);
  }
  // A DANE trust anchor given as a bare key is matched by the key itself.
  if (t->usage == kDaneUsageDaneTa)
    t->spki = pkey;
  else
    EVP_PKEY_free(pkey);
  return 1;
}

// Where a record goes: before the first of lower usage, of the same usage and lower selector,
// or of the same usage and selector and no higher matching-type preference.
int insertion_point(const SSL_DANE* dane, const danetls_record* t) {
  const uint8_t ord = mtype_ord(dane->dctx, t->mtype);
  const int num = TESSREL_sk_num(dane->trecs);
  int i = 0;
  for (; i < num; ++i) {
    const auto* r = static_cast<const danetls_record*>(TESSREL_sk_value(dane->trecs, i));
    if (r->usage < t->usage) break;
    if (r->usage > t->usage) continue;
    if (r->selector < t->selector) break;
    if (r->selector > t->selector) continue;
    if (mtype_ord(dane->dctx, r->mtype) <= ord) break;
  }
  return i;
}

// Returns the mask from before the change, so passing 0 reads the flags without altering them.
unsigned long set_flags(unsigned long* flags, unsigned long set) {
  const unsigned long orig = *flags;
  *flags |= set;
  return orig;
}

unsigned long clear_flags(unsigned long* flags, unsigned long clear) {
  const unsigned long orig = *flags;
  *flags &= ~clear;
  return orig;
}

}  // namespace

// Validates a TLSA record, copies its data and inserts it in order. Returns 1 when added, 0 when
// the record is refused, and -1 when DANE is not enabled on the connection or something fails
// internally.
int dane_tlsa_add(const SSL_CTX* ctx, SSL_DANE* dane, uint8_t usage, uint8_t selector,
                  uint8_t mtype, const unsigned char* data, size_t dlen) {
  if (dane->trecs == nullptr) return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_DANE_NOT_ENABLED);
  // The limit keeps the later cast of the length to long, which the decoders take, from changing
  // its value.
  if (dlen > static_cast<size_t>(INT_MAX))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DANE_TLSA_BAD_DATA_LENGTH);
  if (usage > kDaneUsageMax)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DANE_TLSA_BAD_CERTIFICATE_USAGE);
  if (selector > kDaneSelectorMax) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DANE_TLSA_BAD_SELECTOR);
  if (mtype != kDaneMatchFull) {
    const EVP_MD* md = mtype_digest(dane->dctx, mtype);
    if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DANE_TLSA_BAD_MATCHING_TYPE);
    // Digest data must be exactly as long as the digest's output: 32 bytes for SHA-256, 64 for
    // SHA-512.
    const int mdsize = EVP_MD_get_size(md);
    if (mdsize <= 0 || static_cast<size_t>(mdsize) != dlen)
      return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DANE_TLSA_BAD_DIGEST_LENGTH);
  }
  if (data == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DANE_TLSA_NULL_DATA);

  auto* t = static_cast<danetls_record*>(TSRL_zalloc(sizeof(danetls_record)));
  if (t == nullptr) return -1;
  // From here every early return frees the record with whatever it holds by then, including a key
  // that decode_full attached.
  auto drop = tsrl::scope_exit([&t] { free_record(t); });
  // An empty value still gets one byte, so a null pointer here can only mean that the allocation
  // failed.
  t->data = static_cast<unsigned char*>(TSRL_malloc(dlen != 0 ? dlen : 1));
  if (t->data == nullptr) return -1;
  if (dlen != 0) std::memcpy(t->data, data, dlen);
  t->usage = usage;
  t->selector = selector;
  t->mtype = mtype;
  t->dlen = dlen;

  if (mtype == kDaneMatchFull) {
    // This comes before the insertion, so a value that does not decode never reaches the list.
    const int r = decode_full(ctx, dane, t, data, dlen);
    if (r <= 0) return r;
  }
  if (TESSREL_sk_insert(dane->trecs, t, insertion_point(dane, t)) <= 0)
    return TSRL_FAIL(-1, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  // The stack owns the record now, so the guard must let go or the list would hold a freed
  // pointer.
  drop.release();
  // Collects the usages present as bits: usage 3 sets 0x8.
  dane->umask |= 1U << usage;
  return 1;
}

extern "C" {

// Builds the digest tables that dane_tlsa_add consults. Calling it again returns 1 and keeps the
// existing tables, including changes made through SSL_CTX_dane_mtype_set.
int SSL_CTX_dane_enable(SSL_CTX* ctx) {
  dane_ctx_st* dctx = &ctx->dane;
  if (dctx->mdevp != nullptr) return 1;
  constexpr size_t n = sizeof(kBuiltinMtypes) / sizeof(kBuiltinMtypes[0]);
  auto* mdevp = static_cast<const EVP_MD**>(TSRL_zalloc(n * sizeof(const EVP_MD*)));
  auto* mdord = static_cast<uint8_t*>(TSRL_zalloc(n));
  if (mdevp == nullptr || mdord == nullptr) {
    TSRL_free(mdevp);
    TSRL_free(mdord);
    return 0;
  }
  // A digest the library lacks leaves its matching type disabled.
  for (const BuiltinMtype& row : kBuiltinMtypes) {
    // The full value has no digest; its slot stays null with preference 0 from the zeroed
    // allocation.
    if (row.nid == NID_undef) continue;
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(row.nid));
    if (md == nullptr) continue;
    mdevp[row.mtype] = md;
    mdord[row.mtype] = row.ord;
  }
  // The tables are attached only after both allocations succeeded. With three rows mdmax becomes
  // 2, the highest valid index.
  dctx->mdevp = mdevp;
  dctx->mdord = mdord;
  dctx->mdmax = static_cast<uint8_t>(n - 1);
  return 1;
}

// Adds, replaces or, with a null digest, disables a matching type. Connections point to these
// tables rather than copying them, so a change affects records they add later, while those already
// in their lists are not sorted again.
int SSL_CTX_dane_mtype_set(SSL_CTX* ctx, const EVP_MD* md, uint8_t mtype, uint8_t ord) {
  dane_ctx_st* dctx = &ctx->dane;
  if (mtype == kDaneMatchFull && md != nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DANE_CANNOT_OVERRIDE_MTYPE_FULL);
  // The full value never has a digest: without tables there is nothing to record.
  if (mtype == kDaneMatchFull && dctx->mdevp == nullptr) return 1;
  if (mtype > dctx->mdmax) {
    const size_t n = static_cast<size_t>(mtype) + 1;
    auto* mdevp = static_cast<const EVP_MD**>(TSRL_realloc(dctx->mdevp, n * sizeof(const EVP_MD*)));
    if (mdevp == nullptr) return -1;
    // Each new pointer is stored at once because the old block may be gone. mdmax rises last, so
    // if the second reallocation fails, both tables still cover every index up to the old maximum.
    dctx->mdevp = mdevp;
    auto* mdord = static_cast<uint8_t*>(TSRL_realloc(dctx->mdord, n));
    if (mdord == nullptr) return -1;
    dctx->mdord = mdord;
    // Clears the numbers skipped over. Going from mdmax 2 to mtype 5 gives six slots: 3 and 4 are
    // cleared here and 5 is written below.
    for (size_t i = static_cast<size_t>(dctx->mdmax) + 1; i < mtype; ++i) {
      mdevp[i] = nullptr;
      mdord[i] = 0;
    }
    dctx->mdmax = mtype;
  }
  dctx->mdevp[mtype] = md;
  dctx->mdord[mtype] = md != nullptr ? ord : 0;
  return 1;
}

unsigned long SSL_CTX_dane_set_flags(SSL_CTX* ctx, unsigned long flags) {
  return set_flags(&ctx->dane.flags, flags);
}

unsigned long SSL_CTX_dane_clear_flags(SSL_CTX* ctx, unsigned long flags) {
  return clear_flags(&ctx->dane.flags, flags);
}

unsigned long SSL_dane_set_flags(SSL* ssl, unsigned long flags) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  // A handle with no connection behind it gives 0, which is also the answer for a connection with
  // no flags set.
  return s != nullptr ? set_flags(&s->dane.flags, flags) : 0;
}

unsigned long SSL_dane_clear_flags(SSL* ssl, unsigned long flags) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  return s != nullptr ? clear_flags(&s->dane.flags, flags) : 0;
}

// Has to succeed before any TLSA record can be added, and works once per connection. Returns 0
// when the state does not allow it and -1 when a step fails.
int SSL_dane_enable(SSL* ssl, const char* basedomain) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  SSL_DANE* dane = &s->dane;
  // mdmax stays 0 until a matching type with a digest has a slot, so it tells whether the context
  // was prepared.
  if (ssl->ctx->dane.mdmax == 0) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_CONTEXT_NOT_DANE_ENABLED);
  if (dane->trecs != nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DANE_ALREADY_ENABLED);
  // A server name set before stays; the base domain is then only the name to match.
  if (s->ext.hostname == nullptr && SSL_ctrl(ssl, SSL_CTRL_SET_HOST_NAME, TLSEXT_NAMETYPE_host_name,
                                             const_cast<char*>(basedomain)) <= 0)
    return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_ERROR_SETTING_TLSA_BASE_DOMAIN);
  // A length of 0 tells the library to take the name as a null-terminated string.
  if (!X509_VERIFY_PARAM_set1_host(s->param, basedomain, 0))
    return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_ERROR_SETTING_TLSA_BASE_DOMAIN);
  dane->mdpth = -1;
  dane->pdpth = -1;
  // This borrows the context's tables, so they must outlive the connection's use of them.
  dane->dctx = &ssl->ctx->dane;
  // A non-null trecs is what marks DANE as enabled, here and in dane_tlsa_add, so it is created
  // after the steps that can fail before it.
  dane->trecs = TESSREL_sk_new_null();
  if (dane->trecs == nullptr) return TSRL_FAIL(-1, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  return 1;
}

int SSL_dane_tlsa_add(SSL* ssl, uint8_t usage, uint8_t selector, uint8_t mtype,
                      const unsigned char* data, size_t dlen) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  return dane_tlsa_add(s->ssl.ctx, &s->dane, usage, selector, mtype, data, dlen);
}

// Expresses an expected raw public key as a TLSA record: end-entity usage, SubjectPublicKeyInfo
// selector, full value. SSL_dane_enable must have run first, since it sets dctx.
int SSL_add_expected_rpk(SSL* ssl, EVP_PKEY* rpk) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr || s->dane.dctx == nullptr) return 0;
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(rpk, &der);
  // The encoder allocates der. It can be freed on return because dane_tlsa_add keeps its own copy.
  auto free_der = tsrl::scope_exit([&der] { TSRL_free(der); });
  if (len <= 0) return 0;
  // Callers get just 1 or 0, so an internal failure of -1 is folded into 0.
  return dane_tlsa_add(s->ssl.ctx, &s->dane, kDaneUsageDaneEe, kDaneSelectorSpki, kDaneMatchFull,
                       der, static_cast<size_t>(len)) > 0
             ? 1
             : 0;
}

// The pointer refers to state inside the connection, so the caller must not free it or use it
// after the connection is gone.
SSL_DANE* SSL_get0_dane(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  return s != nullptr ? &s->dane : nullptr;
}

}  // extern "C"
