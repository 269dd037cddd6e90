// The verification context: a log's key and what the log signed over, rebuilt from a
// certificate or precertificate (RFC 6962 section 3.2).
#include <utility>

#include "crypto/ct/ct_local.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509v3.h"

namespace {

// The index of the only extension of that NID: -1 when absent, -2 when it occurs twice.
int ct_x509_get_ext(const X509* cert, int nid) {
  // The search starts at -1, before the first extension, and the second one resumes after the
  // match. With the NID at positions 2 and 5, the first call gives 2, the second 5, and the result
  // is -2.
  const int idx = X509_get_ext_by_NID(cert, nid, -1);
  if (idx < 0) return -1;
  if (X509_get_ext_by_NID(cert, nid, idx) >= 0) return -2;
  return idx;
}

// Gives the certificate copy the issuer and authority key identifier of the precertificate
// signing certificate, so that its TBS is the one the final issuer's log signed.
int ct_x509_cert_fixup(X509* cert, const X509* presigner) {
  if (presigner == nullptr) return 1;
  const int preidx = ct_x509_get_ext(presigner, NID_authorityKeyIdentifier);
  const int certidx = ct_x509_get_ext(cert, NID_authorityKeyIdentifier);
  if (preidx == -2 || certidx == -2) return 0;
  // The identifier can only be overwritten in place, so it must be present in both certificates or
  // in neither.
  if ((preidx < 0) != (certidx < 0)) return 0;
  if (!X509_set_issuer_name(cert, X509_get_issuer_name(presigner))) return 0;
  // Only the value is replaced; the extension keeps its place in the copy, which matters because
  // the order of extensions is part of the encoded TBS.
  if (preidx >= 0) {
    X509_EXTENSION* preext = X509_get_ext(presigner, preidx);
    X509_EXTENSION* certext = X509_get_ext(cert, certidx);
    if (!X509_EXTENSION_set_data(certext, X509_EXTENSION_get_data(preext))) return 0;
  }
  return 1;
}

// SHA-256 of a DER SubjectPublicKeyInfo into the buffer, reusing it when it is large enough.
int ct_public_key_hash(SCT_CTX* sctx, X509_PUBKEY* pkey, unsigned char*& hash, size_t& hash_len) {
  EVP_MD* md = EVP_MD_fetch(sctx->libctx, "SHA2-256", sctx->propq);
  if (md == nullptr) return 0;
  auto free_md = tsrl::scope_exit([&] { EVP_MD_free(md); });
  unsigned char* der = nullptr;
  const int der_len = i2d_X509_PUBKEY(pkey, &der);
  if (der_len <= 0) return 0;
  auto free_der = tsrl::scope_exit([&] { TSRL_free(der); });
  unsigned char* md_buf = hash;
  // A new buffer is kept apart from the context's until the digest has succeeded; then it replaces
  // the old one.
  if (hash == nullptr || hash_len < CT_V1_HASHLEN) {
    md_buf = static_cast<unsigned char*>(TSRL_malloc(CT_V1_HASHLEN));
    if (md_buf == nullptr) return 0;
  }
  unsigned int md_len = 0;
  if (!EVP_Digest(der, static_cast<size_t>(der_len), md_buf, &md_len, md, nullptr)) {
    // Frees only a buffer allocated here; a reused one still belongs to the context.
    if (md_buf != hash) TSRL_free(md_buf);
    return 0;
  }
  if (md_buf != hash) {
    TSRL_free(hash);
    hash = md_buf;
    hash_len = CT_V1_HASHLEN;
  }
  return 1;
}

}  // namespace

// Copies the property query but only borrows libctx, which SCT_CTX_free does not release, so the
// library context must outlive this object.
SCT_CTX* SCT_CTX_new(TSRL_LIB_CTX* libctx, const char* propq) {
  auto* sctx = static_cast<SCT_CTX*>(TSRL_zalloc(sizeof(SCT_CTX)));
  if (sctx == nullptr) return nullptr;
  sctx->libctx = libctx;
  if (propq != nullptr) {
    sctx->propq = TSRL_strdup(propq);
    if (sctx->propq == nullptr) {
      TSRL_free(sctx);
      return nullptr;
    }
  }
  return sctx;
}

void SCT_CTX_free(SCT_CTX* sctx) {
  if (sctx == nullptr) return;
  EVP_PKEY_free(sctx->pkey);
  TSRL_free(sctx->pkeyhash);
  TSRL_free(sctx->ihash);
  TSRL_free(sctx->certder);
  TSRL_free(sctx->preder);
  TSRL_free(sctx->propq);
  TSRL_free(sctx);
}

// Prepares the encodings a log may have signed. A plain certificate yields certder alone, one with
// an embedded SCT list yields both certder and preder, and a poisoned precertificate yields preder
// alone. Duplicate poison or SCT list extensions are refused.
int SCT_CTX_set1_cert(SCT_CTX* sctx, X509* cert, X509* presigner) {
  if (cert == nullptr) return 0;
  const int poison_idx = ct_x509_get_ext(cert, NID_ct_precert_poison);
  if (poison_idx == -2) return 0;

  unsigned char* certder = nullptr;
  int certderlen = 0;
  auto free_certder = tsrl::scope_exit([&] { TSRL_free(certder); });
  if (poison_idx == -1) {
    // A final certificate: no precertificate signer, and the whole certificate is signed over.
    if (presigner != nullptr) return 0;
    certderlen = i2d_X509(cert, &certder);
    if (certderlen < 0) return 0;
  }

  const int sct_idx = ct_x509_get_ext(cert, NID_ct_precert_scts);
  if (sct_idx == -2) return 0;
  // The poison marks a precertificate and the SCT list a final certificate, so one certificate
  // cannot carry both.
  if (sct_idx >= 0 && poison_idx >= 0) return 0;

  unsigned char* preder = nullptr;
  int prederlen = 0;
  auto free_preder = tsrl::scope_exit([&] { TSRL_free(preder); });
  // At most one index is non-negative here: with sct_idx -1 and poison_idx 3, extension 3 is
  // removed; with both at -1, preder stays null.
  const int remove_idx = sct_idx >= 0 ? sct_idx : poison_idx;
  if (remove_idx >= 0) {
    // The extension is deleted from a duplicate, so the caller's certificate keeps it.
    X509* pretmp = X509_dup(cert);
    if (pretmp == nullptr) return 0;
    auto free_pretmp = tsrl::scope_exit([&] { X509_free(pretmp); });
    X509_EXTENSION_free(X509_delete_ext(pretmp, remove_idx));
    if (!ct_x509_cert_fixup(pretmp, presigner)) return 0;
    // The TBS must be encoded afresh, since an encoding cached before the deletion would still
    // hold the removed extension.
    prederlen = i2d_re_X509_tbs(pretmp, &preder);
    if (prederlen <= 0) return 0;
  }

  // The context changes only after every step has succeeded. The exchanges null the locals so that
  // the scope guards do not free what the context now owns, and an encoding that does not apply
  // overwrites a leftover one with null and 0.
  TSRL_free(sctx->certder);
  sctx->certder = std::exchange(certder, nullptr);
  sctx->certderlen = static_cast<size_t>(certderlen);
  TSRL_free(sctx->preder);
  sctx->preder = std::exchange(preder, nullptr);
  sctx->prederlen = static_cast<size_t>(prederlen);
  return 1;
}

int SCT_CTX_set1_issuer(SCT_CTX* sctx, const X509* issuer) {
  return SCT_CTX_set1_issuer_pubkey(sctx, X509_get_X509_PUBKEY(issuer));
}

int SCT_CTX_set1_issuer_pubkey(SCT_CTX* sctx, X509_PUBKEY* pubkey) {
  return ct_public_key_hash(sctx, pubkey, sctx->ihash, sctx->ihashlen);
}

// Stores the log's key together with its hash, which SCT_CTX_verify compares with the SCT's log
// ID. The key is swapped in only after hashing succeeds; on failure the new reference is dropped
// and the old key stays.
int SCT_CTX_set1_pubkey(SCT_CTX* sctx, X509_PUBKEY* pubkey) {
  EVP_PKEY* pkey = X509_PUBKEY_get(pubkey);
  if (pkey == nullptr) return 0;
  if (!ct_public_key_hash(sctx, pubkey, sctx->pkeyhash, sctx->pkeyhashlen)) {
    EVP_PKEY_free(pkey);
    return 0;
  }
  EVP_PKEY_free(sctx->pkey);
  sctx->pkey = pkey;
  return 1;
}

// The latest timestamp, in milliseconds, that SCT_CTX_verify accepts.
void SCT_CTX_set_time(SCT_CTX* sctx, uint64_t time_in_ms) { sctx->epoch_time_in_ms = time_in_ms; }
