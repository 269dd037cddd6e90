// Signer and recipient infos: filling them from a certificate and key, and adding them to a
// content info with the digest algorithms and cipher they need.
#include "crypto/pkcs7/pk7_local.h"
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "tessrel/ameth.h"
#include "tessrel/objects.h"

namespace {

// Fills signer and recipient infos from a certificate and key and links them into a content info.
// PKCS7_add_signature picks a digest, then runs PKCS7_SIGNER_INFO_set and PKCS7_add_signer;
// PKCS7_add_recipient takes the matching steps for a recipient. Both free the info when a step
// fails and otherwise leave it with the object, so the pointer they return is borrowed. Infos and
// encrypted content point at the object's own ctx and must not be used after the object is gone.
constexpr int kCtrlPkcs7Sign = 1;     // the key method's PKCS#7 signing set-up
constexpr int kCtrlPkcs7Encrypt = 2;  // and its encryption set-up

int set_issuer_and_serial(PKCS7_ISSUER_AND_SERIAL* ias, const X509* x509) {
  if (!X509_NAME_set(&ias->issuer, X509_get_issuer_name(x509))) return 0;
  // The new serial is copied before the old one is freed, so a failed copy never leaves
  // ias->serial dangling.
  ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(x509));
  if (serial == nullptr) return 0;
  ASN1_INTEGER_free(ias->serial);
  ias->serial = serial;
  return 1;
}

// The key method's control entry, or -3 when the key has none.
int key_ctrl(EVP_PKEY* pkey, int op, void* arg) {
  const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pkey);
  if (m == nullptr || m->pkey_ctrl == nullptr) return -3;
  return m->pkey_ctrl(pkey, op, 0, arg);
}

TESSREL_STACK** md_algs_of(PKCS7* p7) {
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_signedData:
      return &p7->d.sign->md_algs;
    case NID_pkcs7_signedAndEnvelopedData:
      return &p7->d.signed_and_enveloped->md_algs;
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" {

// Returns 1 on success and 0 or -1 on failure, so callers must test for <= 0 and not just for
// zero.
int PKCS7_SIGNER_INFO_set(PKCS7_SIGNER_INFO* si, X509* x509, EVP_PKEY* pkey, const EVP_MD* dgst) {
  if (!ASN1_INTEGER_set(si->version, 1) || !set_issuer_and_serial(si->issuer_and_serial, x509))
    return 0;
  // The new reference is taken before the old key is dropped, so passing the key that si already
  // holds does not destroy it.
  if (!EVP_PKEY_up_ref(pkey)) return 0;
  EVP_PKEY_free(si->pkey);
  si->pkey = pkey;
  if (!X509_ALGOR_set0(si->digest_alg, OBJ_nid2obj(EVP_MD_get_type(dgst)), V_ASN1_NULL, nullptr))
    return 0;
  if (EVP_PKEY_is_a(pkey, "EC") || EVP_PKEY_is_a(pkey, "DSA")) {
    const ASN1_OBJECT* dobj = nullptr;
    X509_ALGOR_get0(&dobj, nullptr, nullptr, si->digest_alg);
    const int dnid = OBJ_obj2nid(dobj);
    int snid = NID_undef;
    // For these keys one identifier names digest and signature together: an EC key with SHA-256
    // gives ecdsa-with-SHA256, with the parameters left out. A pair without such an identifier
    // ends in -1.
    if (dnid != NID_undef &&
        OBJ_find_sigid_by_algs(&snid, dnid,
                               EVP_PKEY_is_a(pkey, "EC") ? NID_X9_62_id_ecPublicKey : NID_dsa))
      return X509_ALGOR_set0(si->digest_enc_alg, OBJ_nid2obj(snid), V_ASN1_UNDEF, nullptr);
    return -1;
  }
  if (EVP_PKEY_is_a(pkey, "RSA")) {
    if (si->digest_enc_alg == nullptr) return 1;
    return X509_ALGOR_set0(si->digest_enc_alg, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL,
                           nullptr);
  }
  const int r = key_ctrl(pkey, kCtrlPkcs7Sign, si);
  if (r > 0) return 1;
  // -2 is the method's own answer for an unsupported operation and -3 comes from key_ctrl when
  // there is no control entry; both are reported as an unsupported key type, other failures as a
  // failed control.
  if (r == -2 || r == -3)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_SIGNING_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
  return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_SIGNING_CTRL_FAILURE);
}

// Takes over si only when it returns 1. Adding si to the signer list is the last step, so after a
// 0 the caller can still free it.
int PKCS7_add_signer(PKCS7* p7, PKCS7_SIGNER_INFO* si) {
  TESSREL_STACK** md_algs = md_algs_of(p7);
  if (md_algs == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
  TESSREL_STACK** signers = OBJ_obj2nid(p7->type) == NID_pkcs7_signedData
                                ? &p7->d.sign->signer_info
                                : &p7->d.signed_and_enveloped->signer_info;
  const ASN1_OBJECT* want = nullptr;
  X509_ALGOR_get0(&want, nullptr, nullptr, si->digest_alg);
  bool found = false;
  // The object lists a digest algorithm once however many signers use it: signers with SHA-256,
  // SHA-256 and SHA-512 leave two entries.
  for (int i = 0; !found && i < TESSREL_sk_num(*md_algs); ++i) {
    const ASN1_OBJECT* have = nullptr;
    X509_ALGOR_get0(&have, nullptr, nullptr,
                    static_cast<const X509_ALGOR*>(TESSREL_sk_value(*md_algs, i)));
    found = OBJ_cmp(have, want) == 0;
  }
  if (!found) {
    X509_ALGOR* alg = X509_ALGOR_new();
    if (alg == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_ASN1_LIB);
    const int nid = OBJ_obj2nid(want);
    // A digest without a known nid cannot use a built-in object, so its identifier is copied from
    // the signer and the copy passes to alg.
    ASN1_OBJECT* obj = nid != NID_undef ? OBJ_nid2obj(nid) : OBJ_dup(want);
    if (obj == nullptr || !X509_ALGOR_set0(alg, obj, V_ASN1_NULL, nullptr)) {
      ASN1_OBJECT_free(obj);
      X509_ALGOR_free(alg);
      return 0;
    }
    if ((*md_algs == nullptr && (*md_algs = TESSREL_sk_new_null()) == nullptr) ||
        TESSREL_sk_push(*md_algs, alg) <= 0) {
      // By now alg owns obj, so freeing alg releases both.
      X509_ALGOR_free(alg);
      return 0;
    }
  }
  si->ctx = &p7->ctx;
  if (*signers == nullptr && (*signers = TESSREL_sk_new_null()) == nullptr) return 0;
  return TESSREL_sk_push(*signers, si) > 0 ? 1 : 0;
}

PKCS7_SIGNER_INFO* PKCS7_add_signature(PKCS7* p7, X509* x509, EVP_PKEY* pkey, const EVP_MD* dgst) {
  if (dgst == nullptr) {
    int nid = NID_undef;
    // Without a digest from the caller, the key's own default is used, found by its short name.
    if (EVP_PKEY_get_default_digest_nid(pkey, &nid) <= 0) return nullptr;
    if ((dgst = EVP_get_digestbyname(OBJ_nid2sn(nid))) == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_NO_DEFAULT_DIGEST);
  }
  PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
  if (si == nullptr) return nullptr;
  if (PKCS7_SIGNER_INFO_set(si, x509, pkey, dgst) <= 0 || !PKCS7_add_signer(p7, si)) {
    PKCS7_SIGNER_INFO_free(si);
    return nullptr;
  }
  return si;
}

int PKCS7_RECIP_INFO_set(PKCS7_RECIP_INFO* ri, X509* x509) {
  if (!ASN1_INTEGER_set(ri->version, 0) || !set_issuer_and_serial(ri->issuer_and_serial, x509))
    return 0;
  // The key is borrowed from the certificate, so no path here frees it.
  EVP_PKEY* pkey = X509_get0_pubkey(x509);
  if (pkey == nullptr) return 0;
  // RSA-PSS keys are restricted to signatures and cannot carry a content key; -2 is returned with
  // no error raised here.
  if (EVP_PKEY_is_a(pkey, "RSA-PSS")) return -2;
  if (EVP_PKEY_is_a(pkey, "RSA")) {
    if (!X509_ALGOR_set0(ri->key_enc_algor, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr))
      return 0;
  } else {
    const int r = key_ctrl(pkey, kCtrlPkcs7Encrypt, ri);
    if (r == -2 || r == -3)
      return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_ENCRYPTION_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
    if (r <= 0) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_ENCRYPTION_CTRL_FAILURE);
  }
  // The recipient keeps its own reference to the certificate, taken before the old one is released
  // in case they are the same.
  if (!X509_up_ref(x509)) return 0;
  X509_free(ri->cert);
  ri->cert = x509;
  return 1;
}

PKCS7_RECIP_INFO* PKCS7_add_recipient(PKCS7* p7, X509* x509) {
  PKCS7_RECIP_INFO* ri = PKCS7_RECIP_INFO_new();
  if (ri == nullptr) return nullptr;
  if (PKCS7_RECIP_INFO_set(ri, x509) <= 0 || !PKCS7_add_recipient_info(p7, ri)) {
    PKCS7_RECIP_INFO_free(ri);
    return nullptr;
  }
  ri->ctx = &p7->ctx;
  return ri;
}

int PKCS7_set_cipher(PKCS7* p7, const EVP_CIPHER* cipher) {
  PKCS7_ENC_CONTENT* ec = nullptr;
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_envelopedData:
      ec = p7->d.enveloped->enc_data;
      break;
    case NID_pkcs7_signedAndEnvelopedData:
      ec = p7->d.signed_and_enveloped->enc_data;
      break;
    default:
      return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
  }
  // The cipher has to be named by an object identifier in the message, so one without is refused
  // before ec is changed.
  if (EVP_CIPHER_get_type(cipher) == NID_undef)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_CIPHER_HAS_NO_OBJECT_IDENTIFIER);
  ec->cipher = cipher;
  ec->ctx = &p7->ctx;
  return 1;
}

}  // extern "C"
