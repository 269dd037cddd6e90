// Verifies the signature over the DER of an item's value against its AlgorithmIdentifier: the
// identifier names the digest and key type through the signature cross table, or leaves the
// set-up to the key type (RSASSA-PSS parameters, EdDSA).
#include "internal/asn1.h"
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Starts the verification the identifier asks for: 1 to go on and hash, 2 when the key type's
// own operation already judged the signature good, otherwise the final result.
int verify_setup(const ASN1_ITEM* it, const X509_ALGOR* alg, const ASN1_BIT_STRING* signature,
                 const void* data, EVP_MD_CTX* ctx, EVP_PKEY* pkey) {
  int mdnid = 0;
  int pknid = 0;
  if (!OBJ_find_sigid_algs(OBJ_obj2nid(alg->algorithm), &mdnid, &pknid))
    return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_UNKNOWN_SIGNATURE_ALGORITHM);
  // No digest in the cross table means the key type's own method must take over. This test comes
  // before the RSASSA-PSS one, so a legacy RSA key goes through its item_verify and not through
  // the branch below.
  if (mdnid == NID_undef && evp_pkey_is_legacy(pkey)) {
    if (pkey->asn1_method == nullptr || pkey->asn1_method->item_verify == nullptr)
      return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_UNKNOWN_SIGNATURE_ALGORITHM);
    const int r = pkey->asn1_method->item_verify(ctx, it, data, alg, signature, pkey);
    if (r <= 0) return TSRL_FAIL(r, ERR_LIB_ASN1, ERR_R_EVP_LIB);
    // A result of 1 is a finished, good verification. A larger one means the method has only
    // prepared ctx, and the caller still has to encode the item and verify.
    return r == 1 ? 2 : 1;
  }
  if (mdnid == NID_undef && pknid == NID_rsassaPss) {
    if (!EVP_PKEY_is_a(pkey, "RSA") && !EVP_PKEY_is_a(pkey, "RSA-PSS"))
      return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_WRONG_PUBLIC_KEY_TYPE);
    // The digest comes from the parameters in alg, so this path returns without the digest lookup
    // and EVP_DigestVerifyInit below.
    if (tsrl_rsa_pss_to_ctx(ctx, nullptr, alg, pkey) <= 0)
      return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_INTERNAL_ERROR);
    return 1;
  }
  // The key must be of the type the identifier names; otherwise the signature would be judged
  // under an algorithm that does not belong to the key.
  if (!EVP_PKEY_is_a(pkey, OBJ_nid2sn(pknid)))
    return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_WRONG_PUBLIC_KEY_TYPE);
  // md stays null when the identifier names no separate digest, as with EdDSA, which hashes as
  // part of the signature scheme.
  const EVP_MD* md = nullptr;
  if (mdnid != NID_undef && (md = EVP_get_digestbyname(OBJ_nid2sn(mdnid))) == nullptr)
    return TSRL_FAIL_DATA(-1, ERR_LIB_ASN1, ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM, "nid=0x%x",
                          mdnid);
  // The key argument is null because ctx already carries the key; ASN1_item_verify_ctx has checked
  // that before calling.
  if (!EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, nullptr))
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  return 1;
}

}  // namespace

// Returns 1 for a good signature, and 0 or a negative value otherwise, so callers must test for a
// result above 0. ctx must already have a key context with its key set, since no key is passed
// separately.
extern "C" int ASN1_item_verify_ctx(const ASN1_ITEM* it, const X509_ALGOR* alg,
                                    const ASN1_BIT_STRING* signature, const void* data,
                                    EVP_MD_CTX* ctx) {
  auto* pctx = static_cast<EVP_PKEY_CTX*>(ctx->pctx);
  EVP_PKEY* pkey = pctx != nullptr ? EVP_PKEY_CTX_get0_pkey(pctx) : nullptr;
  if (pkey == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  // Signatures are whole octets: a BIT STRING with unused bits cannot be one.
  if (signature->type == V_ASN1_BIT_STRING && (signature->flags & 0x7) != 0)
    return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_INVALID_BIT_STRING_BITS_LEFT);
  const int setup = verify_setup(it, alg, signature, data, ctx, pkey);
  // The item's own method has done the whole job, so the value is not encoded here.
  if (setup == 2) return 1;
  if (setup != 1) return setup;

  unsigned char* buf_in = nullptr;
  // buf_in starts as null so that the encoder allocates the buffer.
  const int inl = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(data), &buf_in, it);
  // Set up before the checks below, so that each return from here on clears and frees the
  // encoding. A failed encoding can leave inl negative, which must not become a huge size_t.
  auto wipe = tsrl::scope_exit([&] {
    if (buf_in != nullptr) TSRL_clear_free(buf_in, static_cast<size_t>(inl > 0 ? inl : 0));
  });
  if (inl <= 0) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_INTERNAL_ERROR);
  if (buf_in == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  const int ret = EVP_DigestVerify(ctx, signature->data, static_cast<size_t>(signature->length),
                                   buf_in, static_cast<size_t>(inl));
  // A mismatch (0) and an operational error (negative) both raise an error, but ret is passed on
  // so that the caller can tell them apart.
  if (ret <= 0) return TSRL_FAIL(ret, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  return 1;
}

extern "C" int ASN1_item_verify_ex(const ASN1_ITEM* it, const X509_ALGOR* alg,
                                   const ASN1_BIT_STRING* signature, const void* data,
                                   const ASN1_OCTET_STRING* id, EVP_PKEY* pkey,
                                   TSRL_LIB_CTX* libctx, const char* propq) {
  // The context lives for this one call and is freed whatever the result; failure to create it
  // gives -1.
  EVP_MD_CTX* ctx = tsrl_asn1_item_md_ctx_new(id, pkey, libctx, propq);
  if (ctx == nullptr) return -1;
  const int ret = ASN1_item_verify_ctx(it, alg, signature, data, ctx);
  EVP_MD_CTX_free(ctx);
  return ret;
}

extern "C" int ASN1_item_verify(const ASN1_ITEM* it, const X509_ALGOR* alg,
                                const ASN1_BIT_STRING* signature, const void* data,
                                EVP_PKEY* pkey) {
  return ASN1_item_verify_ex(it, alg, signature, data, nullptr, pkey, nullptr, nullptr);
}
