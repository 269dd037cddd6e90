// RSA in CMS: the key-encryption identifier of key-transport recipients (PKCS#1 v1.5 or
// RSAES-OAEP, RFC 4055) and the signature identifier of signers (PKCS#1 v1.5 or RSASSA-PSS),
// written from the RSA operation context and read back into it.
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/evp_lookup.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"

namespace {

// Room for the identifier a signing provider reports.
constexpr size_t kAlgorithmIdMax = 128;

// Releases the parameters on every return of the two OAEP functions below. Both check for null
// before they make the guard, so p is set whenever one exists.
struct OaepFree {
  RSA_OAEP_PARAMS* p;
  ~OaepFree() { RSA_OAEP_PARAMS_free(p); }
};

// Turns a received OAEP identifier into settings on pkctx: padding, hash, MGF1 hash and label.
// Failure is -1 and never 0, so the result has to be tested for being positive, not for being
// nonzero.
int rsa_oaep_decrypt(EVP_PKEY_CTX* pkctx, X509_ALGOR* cmsalg) {
  RSA_OAEP_PARAMS* oaep = nullptr;
  // Absent parameters, or parameters that are not a SEQUENCE, leave oaep null and are refused just
  // below. An empty SEQUENCE is still well formed, since RFC 4055 gives each of the three fields a
  // default.
  if (cmsalg->parameter != nullptr && cmsalg->parameter->type == V_ASN1_SEQUENCE)
    oaep = static_cast<RSA_OAEP_PARAMS*>(
        ASN1_TYPE_unpack_sequence(RSA_OAEP_PARAMS_it(), cmsalg->parameter));
  if (oaep == nullptr) return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_INVALID_OAEP_PARAMETERS);
  OaepFree guard{oaep};
  if (oaep->maskGenFunc != nullptr) {
    if (OBJ_obj2nid(oaep->maskGenFunc->algorithm) != NID_mgf1)
      return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_INVALID_OAEP_PARAMETERS);
    // The MGF1 identifier carries its own hash as a nested identifier. It is unpacked into
    // maskHash because the lookup below reads that field, and the mask hash may differ from
    // hashFunc.
    oaep->maskHash = tsrl_x509_algor_mgf1_decode(oaep->maskGenFunc);
    if (oaep->maskHash == nullptr) return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_INVALID_OAEP_PARAMETERS);
  }
  const EVP_MD* mgf1md = tsrl_x509_algor_get_md(oaep->maskHash);
  if (mgf1md == nullptr) return -1;
  const EVP_MD* md = tsrl_x509_algor_get_md(oaep->hashFunc);
  if (md == nullptr) return -1;
  unsigned char* label = nullptr;
  int labellen = 0;
  if (oaep->pSourceFunc != nullptr) {
    X509_ALGOR* plab = oaep->pSourceFunc;
    if (OBJ_obj2nid(plab->algorithm) != NID_PSPECIFIED)
      return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_UNSUPPORTED_LABEL_SOURCE);
    if (plab->parameter == nullptr || plab->parameter->type != V_ASN1_OCTET_STRING)
      return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_INVALID_LABEL);
    ASN1_OCTET_STRING* os = plab->parameter->value.octet_string;
    // The label bytes are moved out of the decoded string: with data and length cleared, guard
    // cannot free them along with oaep. From here this function owns label, so each failure before
    // the context takes it has to free it.
    label = os->data;
    labellen = os->length;
    os->data = nullptr;
    os->length = 0;
  }
  // Padding goes first, because the OAEP hash and label settings are accepted only on a context
  // already in OAEP mode.
  if (EVP_PKEY_CTX_set_rsa_padding(pkctx, RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(pkctx, md) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(pkctx, mgf1md) <= 0) {
    TSRL_free(label);
    return -1;
  }
  // Without a pSourceFunc label is still null and this step is skipped. A successful set0 call
  // takes the buffer over; a refused one leaves it here to be freed.
  if (label != nullptr && EVP_PKEY_CTX_set0_rsa_oaep_label(pkctx, label, labellen) <= 0) {
    TSRL_free(label);
    return -1;
  }
  return 1;
}

// The reverse of rsa_oaep_decrypt: reads hash, MGF1 hash and label from pkctx and packs them into
// alg. Failure is 0 here, and alg is written only in the last step, after everything else has
// succeeded.
int rsa_oaep_encrypt(EVP_PKEY_CTX* pkctx, X509_ALGOR* alg) {
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1md = nullptr;
  unsigned char* label = nullptr;
  if (EVP_PKEY_CTX_get_rsa_oaep_md(pkctx, &md) <= 0 ||
      EVP_PKEY_CTX_get_rsa_mgf1_md(pkctx, &mgf1md) <= 0)
    return 0;
  // The label is borrowed from the context, so it is copied below and not freed here. Length 0
  // means no label and leaves pSourceFunc out of the encoding; a negative length is an error.
  const int labellen = EVP_PKEY_CTX_get0_rsa_oaep_label(pkctx, &label);
  if (labellen < 0) return 0;
  RSA_OAEP_PARAMS* oaep = RSA_OAEP_PARAMS_new();
  if (oaep == nullptr) return 0;
  OaepFree guard{oaep};
  if (tsrl_x509_algor_new_from_md(&oaep->hashFunc, md) == 0 ||
      tsrl_x509_algor_md_to_mgf1(&oaep->maskGenFunc, mgf1md) == 0)
    return 0;
  if (labellen > 0) {
    ASN1_OCTET_STRING* los = ASN1_OCTET_STRING_new();
    if (los == nullptr || ASN1_OCTET_STRING_set(los, label, labellen) == 0) {
      ASN1_OCTET_STRING_free(los);
      return 0;
    }
    // On success the new identifier owns los, and it goes away with oaep; only after a failure is
    // it still this function's to free. The same rule holds for os and alg below.
    oaep->pSourceFunc = tsrl_X509_ALGOR_from_nid(NID_PSPECIFIED, V_ASN1_OCTET_STRING, los);
    if (oaep->pSourceFunc == nullptr) {
      ASN1_OCTET_STRING_free(los);
      return 0;
    }
  }
  ASN1_STRING* os = ASN1_item_pack(oaep, RSA_OAEP_PARAMS_it(), nullptr);
  if (os == nullptr) return 0;
  if (X509_ALGOR_set0(alg, OBJ_nid2obj(NID_RSAES_OAEP), V_ASN1_SEQUENCE, os) == 0) {
    ASN1_STRING_free(os);
    return 0;
  }
  return 1;
}

// The RSASSA-PSS identifier of a PSS signing context: the one its provider reports, or the
// parameters of a legacy context.
int pss_identifier(CMS_SignerInfo* si, EVP_PKEY_CTX* pkctx) {
  // With a keymgmt the key lives in a provider, which reports the complete DER identifier, so it
  // is parsed as a whole and replaces the old one. A legacy context yields only the parameters,
  // and the algorithm is added here.
  if (pkctx->keymgmt != nullptr) {
    unsigned char aid[kAlgorithmIdMax];
    TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("algorithm-id", aid, sizeof(aid)),
                           TSRL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_get_params(pkctx, params) <= 0 || params[0].return_size == 0) return 0;
    const unsigned char* p = aid;
    X509_ALGOR* got = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(params[0].return_size));
    if (got == nullptr) return 0;
    // The old identifier goes only once the new one has parsed, so a failure leaves the signer as
    // it was. A pointer to the old one, such as alg in tsrl_cms_rsa_sign, must not be used after
    // this.
    X509_ALGOR_free(si->signatureAlgorithm);
    si->signatureAlgorithm = got;
    return 1;
  }
  ASN1_STRING* os = tsrl_rsa_ctx_to_pss_string(pkctx);
  if (os == nullptr) return 0;
  if (X509_ALGOR_set0(si->signatureAlgorithm, OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, os) ==
      0) {
    ASN1_STRING_free(os);
    return 0;
  }
  return 1;
}

// Without a key context of the caller's, the identifier of a PSS key is that of the context the
// signature is made with later: the same key, digest, library context and property query, so
// the key's restrictions where it has them, else the digest, MGF1 with it and a salt of its
// length.
int pss_key_identifier(CMS_SignerInfo* si) {
  TSRL_LIB_CTX* libctx = tsrl_cms_ctx_get0_libctx(si->cms_ctx);
  const char* propq = tsrl_cms_ctx_get0_propq(si->cms_ctx);
  EVP_MD* fetched = nullptr;
  EVP_PKEY_CTX* pkctx = nullptr;
  auto cleanup = tsrl::scope_exit([&] {
    EVP_MD_free(fetched);
    EVP_PKEY_CTX_free(pkctx);
  });
  const EVP_MD* md =
      tsrl::evp::digest_by_object(libctx, si->digestAlgorithm->algorithm, propq, &fetched);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_UNKNOWN_DIGEST_ALGORITHM);
  // This context serves only to work out the identifier. It is not stored in si->pctx, which stays
  // null, so CMS_SignerInfo_sign still makes its own.
  pkctx = EVP_PKEY_CTX_new_from_pkey(libctx, si->pkey, propq);
  // The digest has to be set before the identifier is read, since the parameters follow from it:
  // SHA-256 with an unrestricted key gives MGF1 with SHA-256 and a 32-byte salt.
  if (pkctx == nullptr || EVP_PKEY_sign_init(pkctx) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(pkctx, md) <= 0)
    return 0;
  return pss_identifier(si, pkctx);
}

}  // namespace

int tsrl_cms_rsa_envelope(CMS_RecipientInfo* ri, int decrypt) {
  if (decrypt != 0 && decrypt != 1)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
  EVP_PKEY_CTX* pkctx = CMS_RecipientInfo_get0_pkey_ctx(ri);
  X509_ALGOR* cmsalg = nullptr;
  if (CMS_RecipientInfo_ktri_get0_algs(ri, nullptr, nullptr, &cmsalg) == 0) return 0;
  // Reading needs a context to put the parameters in. PKCS#1 v1.5 has none to transfer and
  // succeeds at once; only OAEP changes the context.
  if (decrypt == 1) {
    if (pkctx == nullptr) return 0;
    const int nid = OBJ_obj2nid(cmsalg->algorithm);
    if (nid == NID_rsaEncryption) return 1;
    if (nid != NID_RSAES_OAEP) return TSRL_FAIL(-1, ERR_LIB_CMS, CMS_R_UNSUPPORTED_ENCRYPTION_TYPE);
    return rsa_oaep_decrypt(pkctx, cmsalg);
  }
  // Without a context pad keeps this default, so reaching rsa_oaep_encrypt implies that pkctx is
  // not null.
  int pad = RSA_PKCS1_PADDING;
  if (pkctx != nullptr && EVP_PKEY_CTX_get_rsa_padding(pkctx, &pad) <= 0) return 0;
  if (pad == RSA_PKCS1_PADDING)
    return X509_ALGOR_set0(cmsalg, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr);
  if (pad != RSA_PKCS1_OAEP_PADDING) return 0;
  return rsa_oaep_encrypt(pkctx, cmsalg);
}

// With verify 0 this writes the signer's signatureAlgorithm, with 1 it checks the received one and
// loads PSS parameters into the contexts. Verification therefore needs si->pctx set beforehand,
// which both verifying functions of the signer code do.
int tsrl_cms_rsa_sign(CMS_SignerInfo* si, int verify) {
  if (verify != 0 && verify != 1)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
  EVP_PKEY_CTX* pkctx = si->pctx;
  X509_ALGOR* alg = si->signatureAlgorithm;
  if (verify == 1) {
    if (pkctx == nullptr) return 0;
    EVP_PKEY* pkey = EVP_PKEY_CTX_get0_pkey(pkctx);
    const int nid = OBJ_obj2nid(alg->algorithm);
    if (nid == NID_rsassaPss) return tsrl_rsa_pss_to_ctx(si->mctx, pkctx, alg, nullptr) > 0 ? 1 : 0;
    // A PSS key signs with PSS only.
    if (pkey != nullptr && EVP_PKEY_is_a(pkey, "RSA-PSS"))
      return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
    // Signers may name the bare key algorithm or a combined one. For sha256WithRSAEncryption the
    // lookup gives rsaEncryption as the key algorithm and the result is 1; for ecdsa-with-SHA256
    // it gives an EC one and the result is 0.
    if (nid == NID_rsaEncryption) return 1;
    int pknid = NID_undef;
    return OBJ_find_sigid_algs(nid, nullptr, &pknid) != 0 && pknid == NID_rsaEncryption ? 1 : 0;
  }
  // A PSS key signs with PSS only (RFC 4056 section 3), with or without the caller's context.
  if (pkctx == nullptr && EVP_PKEY_is_a(si->pkey, "RSA-PSS")) return pss_key_identifier(si);
  int pad = RSA_PKCS1_PADDING;
  if (pkctx != nullptr && EVP_PKEY_CTX_get_rsa_padding(pkctx, &pad) <= 0) return 0;
  if (pad == RSA_PKCS1_PADDING)
    return X509_ALGOR_set0(alg, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr);
  if (pad != RSA_PKCS1_PSS_PADDING || pkctx == nullptr) return 0;
  return pss_identifier(si, pkctx);
}
