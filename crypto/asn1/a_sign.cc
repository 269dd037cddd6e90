// Signs the DER of an item's value (the to-be-signed part of a certificate, CRL or request) and
// fills its AlgorithmIdentifiers: from the provider's ready-made identifier, from the key type's
// own signing operation, or from the signature cross table.
#include "internal/asn1.h"
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/ameth.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"

// Turns a value and a signing context into a filled signature BIT STRING plus up to two matching
// AlgorithmIdentifiers. ASN1_item_sign passes to ASN1_item_sign_ex, which builds a digest context
// around the key, initialises it and hands it to ASN1_item_sign_ctx. That function settles the
// identifiers first and only then encodes and signs, because in X.509 structures one identifier
// lies inside the signed bytes. The entry points that sign return the signature length, or 0 on
// failure.
bool tsrl_asn1_algors_from_der(const unsigned char* der, size_t len, X509_ALGOR* algor1,
                               X509_ALGOR* algor2) {
  for (X509_ALGOR* a : {algor1, algor2}) {
    // Either target may be null; if both are, the function succeeds without parsing anything.
    if (a == nullptr) continue;
    // d2i moves the pointer it is given past what it read, so each pass must start again from der.
    const unsigned char* p = der;
    X509_ALGOR* tmp = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(len));
    if (tmp == nullptr) return false;
    const int ok = X509_ALGOR_copy(a, tmp);
    X509_ALGOR_free(tmp);
    if (!ok) return false;
  }
  return true;
}

namespace {

// The identifiers of the cross-table pairing of the digest and the key type.
bool algors_from_table(const EVP_MD* md, const EVP_PKEY* pkey, X509_ALGOR* algor1,
                       X509_ALGOR* algor2) {
  if (md == nullptr) return TSRL_FAIL(false, ERR_LIB_ASN1, ASN1_R_CONTEXT_NOT_INITIALISED);
  const EVP_PKEY_ASN1_METHOD* ameth = pkey->asn1_method;
  // An SM2 key is looked up under its own type, whatever id its method reports, so the digest is
  // paired with SM2.
  const int pkey_id = pkey->type == NID_sm2 ? NID_sm2 : ameth->pkey_id;
  int signid = 0;
  if (!OBJ_find_sigid_by_algs(&signid, EVP_MD_get_type(md), pkey_id))
    return TSRL_FAIL(false, ERR_LIB_ASN1, ASN1_R_DIGEST_AND_KEY_TYPE_NOT_SUPPORTED);
  // V_ASN1_NULL writes an explicit NULL parameter, while V_ASN1_UNDEF leaves the parameter field
  // out. The two encode differently, so the choice follows the key method's flag.
  const int ptype = (ameth->pkey_flags & ASN1_PKEY_SIGPARAM_NULL) != 0 ? V_ASN1_NULL : V_ASN1_UNDEF;
  for (X509_ALGOR* a : {algor1, algor2}) {
    if (a != nullptr && !X509_ALGOR_set0(a, OBJ_nid2obj(signid), ptype, nullptr)) return false;
  }
  return true;
}

}  // namespace

// Needs a context already initialised for signing with a key attached. On failure the identifiers
// may already have been changed, since they are filled before the value is encoded.
extern "C" int ASN1_item_sign_ctx(const ASN1_ITEM* it, X509_ALGOR* algor1, X509_ALGOR* algor2,
                                  ASN1_BIT_STRING* signature, const void* data, EVP_MD_CTX* ctx) {
  const EVP_MD* md = EVP_MD_CTX_get0_md(ctx);
  auto* pctx = static_cast<EVP_PKEY_CTX*>(ctx->pctx);
  EVP_PKEY* pkey = pctx != nullptr ? EVP_PKEY_CTX_get0_pkey(pctx) : nullptr;
  if (pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_CONTEXT_NOT_INITIALISED);

  if (pkey->asn1_method == nullptr) {
    // A provider key: its signature context knows the identifier of what it computes.
    if (pctx->operation != EVP_PKEY_OP_SIGNCTX && pctx->operation != EVP_PKEY_OP_SIGN)
      return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_CONTEXT_NOT_INITIALISED);
    unsigned char aid[128];
    TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("algorithm-id", aid, sizeof(aid)),
                           TSRL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_get_params(pctx, params) <= 0) return 0;
    // A zero size means no identifier came back for this digest and key, so there is nothing to
    // put in the structure.
    if (params[0].return_size == 0)
      return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_DIGEST_AND_KEY_TYPE_NOT_SUPPORTED);
    if (!tsrl_asn1_algors_from_der(aid, params[0].return_size, algor1, algor2))
      return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_INTERNAL_ERROR);
  } else {
    // Starting at 2 sends a key method without item_sign to the table. From the hook, 0 or less is
    // failure, 1 means the signature is already stored, 2 asks for the table identifiers, and
    // another positive value such as 3 skips the table but still signs below.
    int rv = 2;
    if (pkey->asn1_method->item_sign != nullptr) {
      rv = pkey->asn1_method->item_sign(ctx, it, data, algor1, algor2, signature);
      if (rv == 1) return signature->length;
      if (rv <= 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_EVP_LIB);
    }
    if (rv == 2 && !algors_from_table(md, pkey, algor1, algor2)) return 0;
  }

  unsigned char* buf_in = nullptr;
  const int inl = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(data), &buf_in, it);
  unsigned char* buf_out = nullptr;
  size_t outll = 0;
  // Captures by reference, so each exit sees the current pointers and lengths; both buffers are
  // wiped before being freed.
  auto wipe = tsrl::scope_exit([&] {
    if (buf_in != nullptr) TSRL_clear_free(buf_in, static_cast<size_t>(inl > 0 ? inl : 0));
    if (buf_out != nullptr) TSRL_clear_free(buf_out, outll);
  });
  if (inl <= 0 || buf_in == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_INTERNAL_ERROR);
  const auto inlen = static_cast<size_t>(inl);
  // The first call only asks for the size, which may be an upper bound. The second call replaces
  // outll with the real length: a P-256 ECDSA signature may reserve 72 bytes and use 70.
  if (!EVP_DigestSign(ctx, nullptr, &outll, buf_in, inlen))
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  if ((buf_out = static_cast<unsigned char*>(TSRL_malloc(outll))) == nullptr) return 0;
  if (!EVP_DigestSign(ctx, buf_out, &outll, buf_in, inlen) || outll > 0x7fffffff)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  ASN1_STRING_set0(signature, buf_out, static_cast<int>(outll));
  // The signature now owns the buffer; without this reset the scope exit would free it a second
  // time.
  buf_out = nullptr;
  // Signatures are whole octets, so the BIT STRING is marked as having no unused bits, even when
  // the last octet ends in zeros.
  tsrl_asn1_string_set_bits_left(signature, 0);
  return static_cast<int>(outll);
}

// Returns a context not yet initialised for signing or verifying, or null on failure. The optional
// id is set on the key context before it is attached.
EVP_MD_CTX* tsrl_asn1_item_md_ctx_new(const ASN1_OCTET_STRING* id, EVP_PKEY* pkey,
                                      TSRL_LIB_CTX* libctx, const char* propq) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(libctx, pkey, propq);
  if (ctx == nullptr || pctx == nullptr ||
      (id != nullptr && EVP_PKEY_CTX_set1_id(pctx, id->data, id->length) <= 0)) {
    // Both contexts are created before either is checked, so this single exit releases whichever
    // one exists.
    EVP_PKEY_CTX_free(pctx);
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
  // The digest context owns the key context from here; freeing it frees both.
  ctx->pctx = pctx;
  return ctx;
}

extern "C" int ASN1_item_sign_ex(const ASN1_ITEM* it, X509_ALGOR* algor1, X509_ALGOR* algor2,
                                 ASN1_BIT_STRING* signature, const void* data,
                                 const ASN1_OCTET_STRING* id, EVP_PKEY* pkey, const EVP_MD* md,
                                 TSRL_LIB_CTX* libctx, const char* propq) {
  EVP_MD_CTX* ctx = tsrl_asn1_item_md_ctx_new(id, pkey, libctx, propq);
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  auto free_ctx = tsrl::scope_exit([&] { EVP_MD_CTX_free(ctx); });
  // The key argument is null because the attached key context already carries the key. This must
  // come before ASN1_item_sign_ctx, which reads the digest and operation from the context.
  if (!EVP_DigestSignInit(ctx, nullptr, md, nullptr, nullptr)) return 0;
  return ASN1_item_sign_ctx(it, algor1, algor2, signature, data, ctx);
}

extern "C" int ASN1_item_sign(const ASN1_ITEM* it, X509_ALGOR* algor1, X509_ALGOR* algor2,
                              ASN1_BIT_STRING* signature, const void* data, EVP_PKEY* pkey,
                              const EVP_MD* md) {
  return ASN1_item_sign_ex(it, algor1, algor2, signature, data, nullptr, pkey, md, nullptr,
                           nullptr);
}
