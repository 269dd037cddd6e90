// Building and reading certificate request messages: the template, the request id, controls and
// registration information, publication information, certificate ids, the proof of possession,
// and the certificate a server returns encrypted.
#include <cstdint>
#include <cstring>

#include "internal/crmf.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/asn1t.h"
#include "tessrel/crmf.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// Records a CRMF error and yields the failure value.
template <typename T>
T fail(T ret, int reason) {
  return TSRL_FAIL(ret, ERR_LIB_CRMF, reason);
}

TSRL_CRMF_CERTTEMPLATE* tmpl_of(const TSRL_CRMF_MSG* crm) {
  return crm != nullptr && crm->certReq != nullptr ? crm->certReq->certTemplate : nullptr;
}

// Appends item to *list, creating the list when absent; a list created here goes again when the
// append fails.
bool push_created(TESSREL_STACK** list, void* item) {
  // Noted before the push, so that a failure undoes just what this call did: a list that was there
  // before stays with its entries. The item still belongs to the caller after a failure.
  const bool created = *list == nullptr;
  if (created && (*list = TESSREL_sk_new_null()) == nullptr) return false;
  if (TESSREL_sk_push(*list, item) > 0) return true;
  if (created) {
    TESSREL_sk_free(*list);
    *list = nullptr;
  }
  return false;
}

// The value of the first entry of type nid in list, or null.
void* atav_value(const TESSREL_STACK* list, int nid) {
  // The first match wins, so after two set1 calls for the same type the getter keeps returning the
  // older value.
  for (int i = 0; i < TESSREL_sk_num(list); ++i) {
    const auto* atav =
        static_cast<const TSRL_CRMF_ATTRIBUTETYPEANDVALUE*>(TESSREL_sk_value(list, i));
    // The value members share storage, so other yields the pointer whichever member the type
    // selects. It is borrowed from the entry, and the caller casts it to the type that belongs to
    // nid.
    if (OBJ_obj2nid(atav->type) == nid) return atav->value.other;
  }
  return nullptr;
}

// A new entry of type nid holding a copy of value, appended by push; the entry is freed when
// anything fails.
template <typename V>
int set1_atav(TSRL_CRMF_MSG* crm, const V* value, int nid, V* (*copy)(const V*),
              int (*push)(TSRL_CRMF_MSG*, TSRL_CRMF_ATTRIBUTETYPEANDVALUE*)) {
  if (crm == nullptr || value == nullptr) return fail(0, CRMF_R_NULL_ARGUMENT);
  TSRL_CRMF_ATTRIBUTETYPEANDVALUE* atav = TSRL_CRMF_ATTRIBUTETYPEANDVALUE_new();
  if (atav == nullptr) return fail(0, ERR_R_ASN1_LIB);
  auto free_atav = tsrl::scope_exit([&] { TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(atav); });
  ASN1_OBJECT_free(atav->type);
  atav->type = OBJ_nid2obj(nid);
  V* dup = copy(value);
  if (atav->type == nullptr || dup == nullptr) return fail(0, ERR_R_ASN1_LIB);
  // From here the entry owns the copy, and freeing the entry frees it too. The type is set by
  // then, which matters because it decides how the value is freed.
  atav->value.other = reinterpret_cast<ASN1_TYPE*>(dup);
  // push records its own error and on failure leaves the entry here, so free_atav releases it.
  // Once the list holds the entry the guard must be disarmed, or the list would keep a dangling
  // pointer.
  if (!push(crm, atav)) return 0;
  free_atav.release();
  return 1;
}

ASN1_UTF8STRING* utf8_dup(const ASN1_UTF8STRING* s) { return ASN1_STRING_dup(s); }

TSRL_CRMF_CERTREQUEST* get0_certReq(const TSRL_CRMF_MSG* crm) {
  return crm != nullptr ? crm->certReq : nullptr;
}

}  // namespace

extern "C" {

// On success the list owns atav; on failure the caller still does. Controls are part of the
// request that a signature proof covers, so they have to be added before
// TSRL_CRMF_MSG_create_popo.
int TSRL_CRMF_MSG_push0_regCtrl(TSRL_CRMF_MSG* crm, TSRL_CRMF_ATTRIBUTETYPEANDVALUE* atav) {
  if (crm == nullptr || crm->certReq == nullptr || atav == nullptr)
    return fail(0, CRMF_R_NULL_ARGUMENT);
  return push_created(&crm->certReq->controls, atav) ? 1 : fail(0, ERR_R_CRYPTO_LIB);
}

// Ownership passes as with a control, but regInfo hangs on the message beside certReq, so adding
// to it does not disturb an existing signature proof.
int TSRL_CRMF_MSG_push0_regInfo(TSRL_CRMF_MSG* crm, TSRL_CRMF_ATTRIBUTETYPEANDVALUE* atav) {
  if (crm == nullptr || atav == nullptr) return fail(0, CRMF_R_NULL_ARGUMENT);
  return push_created(&crm->regInfo, atav) ? 1 : fail(0, ERR_R_CRYPTO_LIB);
}

// Controls and registration information, named after their list and value member.
#define TSRL_CRMF_ATAV_ACCESS(list, member, type, nid, copy, push, where)        \
  int TSRL_CRMF_MSG_set1_##list##_##member(TSRL_CRMF_MSG* crm, const type* in) { \
    return set1_atav<type>(crm, in, nid, copy, push);                            \
  }                                                                              \
  type* TSRL_CRMF_MSG_get0_##list##_##member(const TSRL_CRMF_MSG* crm) {         \
    return static_cast<type*>(atav_value(where, nid));                           \
  }

#define TSRL_CRMF_CONTROLS(crm) \
  (get0_certReq(crm) != nullptr ? get0_certReq(crm)->controls : nullptr)
#define TSRL_CRMF_REGINFO(crm) ((crm) != nullptr ? (crm)->regInfo : nullptr)

// Each use makes a pair: this one defines TSRL_CRMF_MSG_set1_regCtrl_regToken, which appends a
// copy, and TSRL_CRMF_MSG_get0_regCtrl_regToken, whose result still belongs to the message. The
// nid, value type and copy function must agree, since the getter's cast is unchecked.
TSRL_CRMF_ATAV_ACCESS(regCtrl, regToken, ASN1_UTF8STRING, NID_id_regCtrl_regToken, utf8_dup,
                      TSRL_CRMF_MSG_push0_regCtrl, TSRL_CRMF_CONTROLS(crm))
TSRL_CRMF_ATAV_ACCESS(regCtrl, authenticator, ASN1_UTF8STRING, NID_id_regCtrl_authenticator,
                      utf8_dup, TSRL_CRMF_MSG_push0_regCtrl, TSRL_CRMF_CONTROLS(crm))
TSRL_CRMF_ATAV_ACCESS(regCtrl, pkiPublicationInfo, TSRL_CRMF_PKIPUBLICATIONINFO,
                      NID_id_regCtrl_pkiPublicationInfo, TSRL_CRMF_PKIPUBLICATIONINFO_dup,
                      TSRL_CRMF_MSG_push0_regCtrl, TSRL_CRMF_CONTROLS(crm))
TSRL_CRMF_ATAV_ACCESS(regCtrl, oldCertID, TSRL_CRMF_CERTID, NID_id_regCtrl_oldCertID,
                      TSRL_CRMF_CERTID_dup, TSRL_CRMF_MSG_push0_regCtrl, TSRL_CRMF_CONTROLS(crm))
TSRL_CRMF_ATAV_ACCESS(regCtrl, protocolEncrKey, X509_PUBKEY, NID_id_regCtrl_protocolEncrKey,
                      X509_PUBKEY_dup, TSRL_CRMF_MSG_push0_regCtrl, TSRL_CRMF_CONTROLS(crm))
TSRL_CRMF_ATAV_ACCESS(regInfo, utf8Pairs, ASN1_UTF8STRING, NID_id_regInfo_utf8Pairs, utf8_dup,
                      TSRL_CRMF_MSG_push0_regInfo, TSRL_CRMF_REGINFO(crm))
TSRL_CRMF_ATAV_ACCESS(regInfo, certReq, TSRL_CRMF_CERTREQUEST, NID_id_regInfo_certReq,
                      TSRL_CRMF_CERTREQUEST_dup, TSRL_CRMF_MSG_push0_regInfo,
                      TSRL_CRMF_REGINFO(crm))

#undef TSRL_CRMF_ATAV_ACCESS
#undef TSRL_CRMF_CONTROLS
#undef TSRL_CRMF_REGINFO

int TSRL_CRMF_MSG_set0_SinglePubInfo(TSRL_CRMF_SINGLEPUBINFO* spi, int method, GENERAL_NAME* nm) {
  if (spi == nullptr || method < TSRL_CRMF_PUB_METHOD_DONTCARE ||
      method > TSRL_CRMF_PUB_METHOD_LDAP)
    return fail(0, ERR_R_PASSED_INVALID_ARGUMENT);
  // The one step that can fail comes before the old location is released, so on failure spi keeps
  // its location and nm stays with the caller. On success spi owns nm.
  if (ASN1_INTEGER_set(spi->pubMethod, method) != 1) return fail(0, ERR_R_ASN1_LIB);
  GENERAL_NAME_free(spi->pubLocation);
  spi->pubLocation = nm;
  return 1;
}

int TSRL_CRMF_MSG_PKIPublicationInfo_push0_SinglePubInfo(TSRL_CRMF_PKIPUBLICATIONINFO* pi,
                                                         TSRL_CRMF_SINGLEPUBINFO* spi) {
  if (pi == nullptr || spi == nullptr) return fail(0, CRMF_R_NULL_ARGUMENT);
  return push_created(&pi->pubInfos, spi) ? 1 : fail(0, ERR_R_CRYPTO_LIB);
}

int TSRL_CRMF_MSG_set_PKIPublicationInfo_action(TSRL_CRMF_PKIPUBLICATIONINFO* pi, int action) {
  if (pi == nullptr || action < TSRL_CRMF_PUB_ACTION_DONTPUBLISH ||
      action > TSRL_CRMF_PUB_ACTION_PLEASEPUBLISH)
    return fail(0, ERR_R_PASSED_INVALID_ARGUMENT);
  return ASN1_INTEGER_set(pi->action, action) == 1 ? 1 : fail(0, ERR_R_ASN1_LIB);
}

TSRL_CRMF_CERTTEMPLATE* TSRL_CRMF_MSG_get0_tmpl(const TSRL_CRMF_MSG* crm) {
  if (crm == nullptr || crm->certReq == nullptr) return fail(nullptr, CRMF_R_NULL_ARGUMENT);
  return crm->certReq->certTemplate;
}

int TSRL_CRMF_MSG_set_certReqId(TSRL_CRMF_MSG* crm, int rid) {
  if (crm == nullptr || crm->certReq == nullptr || crm->certReq->certReqId == nullptr)
    return fail(0, CRMF_R_NULL_ARGUMENT);
  return ASN1_INTEGER_set(crm->certReq->certReqId, rid) == 1 ? 1 : fail(0, ERR_R_ASN1_LIB);
}

int TSRL_CRMF_MSG_get_certReqId(const TSRL_CRMF_MSG* crm) {
  // Failure returns -1, which a stored id of -1 returns as well; the error queue tells the two
  // apart.
  if (crm == nullptr || crm->certReq == nullptr) return fail(-1, CRMF_R_NULL_ARGUMENT);
  int64_t v = 0;
  if (ASN1_INTEGER_get_int64(&v, crm->certReq->certReqId) != 1)
    return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_INVALID_NUMBER);
  // The value is read in 64 bits so that the limits can be tested before the narrowing cast:
  // 2147483648 is read without trouble, exceeds INT32_MAX by one and is refused as too large.
  if (v < INT32_MIN) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_TOO_SMALL);
  if (v > INT32_MAX) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
  return static_cast<int>(v);
}

int TSRL_CRMF_MSG_set0_validity(TSRL_CRMF_MSG* crm, ASN1_TIME* notBefore, ASN1_TIME* notAfter) {
  TSRL_CRMF_CERTTEMPLATE* tmpl = tmpl_of(crm);
  if (tmpl == nullptr) return fail(0, CRMF_R_NULL_ARGUMENT);
  TSRL_CRMF_OPTIONALVALIDITY* v = TSRL_CRMF_OPTIONALVALIDITY_new();
  if (v == nullptr) return fail(0, ERR_R_ASN1_LIB);
  // Both times are taken over, and either may be null because the fields are optional. An earlier
  // failure leaves them with the caller.
  v->notBefore = notBefore;
  v->notAfter = notAfter;
  TSRL_CRMF_OPTIONALVALIDITY_free(tmpl->validity);
  tmpl->validity = v;
  return 1;
}

int TSRL_CRMF_MSG_set0_extensions(TSRL_CRMF_MSG* crm, TESSREL_STACK* exts) {
  TSRL_CRMF_CERTTEMPLATE* tmpl = tmpl_of(crm);
  if (tmpl == nullptr) return fail(0, CRMF_R_NULL_ARGUMENT);
  // An empty list is freed and stored as null, so the optional field is left out instead of being
  // encoded as a list with no elements. The caller's pointer is then no longer valid.
  if (exts != nullptr && TESSREL_sk_num(exts) <= 0) {
    TESSREL_sk_free(exts);
    exts = nullptr;
  }
  TESSREL_sk_pop_free(tmpl->extensions, reinterpret_cast<TESSREL_sk_freefunc>(X509_EXTENSION_free));
  tmpl->extensions = exts;
  return 1;
}

int TSRL_CRMF_MSG_push0_extension(TSRL_CRMF_MSG* crm, X509_EXTENSION* ext) {
  TSRL_CRMF_CERTTEMPLATE* tmpl = tmpl_of(crm);
  if (tmpl == nullptr || ext == nullptr) return fail(0, CRMF_R_NULL_ARGUMENT);
  return push_created(&tmpl->extensions, ext) ? 1 : fail(0, ERR_R_CRYPTO_LIB);
}

// Null arguments leave their fields alone; the others are copied, so the caller keeps what it
// passed. There is no rollback: if setting the public key fails, a new subject, issuer and serial
// number stay in place.
int TSRL_CRMF_CERTTEMPLATE_fill(TSRL_CRMF_CERTTEMPLATE* tmpl, EVP_PKEY* pubkey,
                                const X509_NAME* subject, const X509_NAME* issuer,
                                const ASN1_INTEGER* serial) {
  if (tmpl == nullptr) return fail(0, CRMF_R_NULL_ARGUMENT);
  if (subject != nullptr && X509_NAME_set(&tmpl->subject, subject) != 1) return 0;
  if (issuer != nullptr && X509_NAME_set(&tmpl->issuer, issuer) != 1) return 0;
  if (serial != nullptr) {
    ASN1_INTEGER* copy = ASN1_INTEGER_dup(serial);
    if (copy == nullptr) return 0;
    ASN1_INTEGER_free(tmpl->serialNumber);
    tmpl->serialNumber = copy;
  }
  if (pubkey != nullptr && X509_PUBKEY_set(&tmpl->publicKey, pubkey) != 1) return 0;
  return 1;
}

// This getter and the four below return pointers owned by the template, and null both for a null
// template and for an absent field, without recording an error.
X509_PUBKEY* TSRL_CRMF_CERTTEMPLATE_get0_publicKey(const TSRL_CRMF_CERTTEMPLATE* tmpl) {
  return tmpl != nullptr ? tmpl->publicKey : nullptr;
}
ASN1_INTEGER* TSRL_CRMF_CERTTEMPLATE_get0_serialNumber(const TSRL_CRMF_CERTTEMPLATE* tmpl) {
  return tmpl != nullptr ? tmpl->serialNumber : nullptr;
}
X509_NAME* TSRL_CRMF_CERTTEMPLATE_get0_subject(const TSRL_CRMF_CERTTEMPLATE* tmpl) {
  return tmpl != nullptr ? tmpl->subject : nullptr;
}
X509_NAME* TSRL_CRMF_CERTTEMPLATE_get0_issuer(const TSRL_CRMF_CERTTEMPLATE* tmpl) {
  return tmpl != nullptr ? tmpl->issuer : nullptr;
}
TESSREL_STACK* TSRL_CRMF_CERTTEMPLATE_get0_extensions(const TSRL_CRMF_CERTTEMPLATE* tmpl) {
  return tmpl != nullptr ? tmpl->extensions : nullptr;
}

TSRL_CRMF_CERTID* TSRL_CRMF_CERTID_gen(const X509_NAME* issuer, const ASN1_INTEGER* serial) {
  if (issuer == nullptr || serial == nullptr) return fail(nullptr, CRMF_R_NULL_ARGUMENT);
  TSRL_CRMF_CERTID* cid = TSRL_CRMF_CERTID_new();
  if (cid == nullptr) return nullptr;
  // The guard covers the steps that can still fail; it is disarmed at the end, when the id with
  // its two copies passes to the caller.
  auto free_cid = tsrl::scope_exit([&] { TSRL_CRMF_CERTID_free(cid); });
  if (GENERAL_NAME_set1_X509_NAME(&cid->issuer, issuer) != 1) return nullptr;
  ASN1_INTEGER* copy = ASN1_INTEGER_dup(serial);
  if (copy == nullptr) return nullptr;
  ASN1_INTEGER_free(cid->serialNumber);
  cid->serialNumber = copy;
  free_cid.release();
  return cid;
}

X509_NAME* TSRL_CRMF_CERTID_get0_issuer(const TSRL_CRMF_CERTID* cid) {
  // d is a union, so directoryName may be read just when the type says GEN_DIRNAME; for another
  // kind of name the result is null.
  if (cid == nullptr || cid->issuer == nullptr || cid->issuer->type != GEN_DIRNAME) return nullptr;
  return cid->issuer->d.directoryName;
}

ASN1_INTEGER* TSRL_CRMF_CERTID_get0_serialNumber(const TSRL_CRMF_CERTID* cid) {
  return cid != nullptr ? cid->serialNumber : nullptr;
}

}  // extern "C"

namespace {

// A signature proof over the DER of the request, made with pkey, which must be the private
// half of the template's public key.
TSRL_CRMF_POPOSIGNINGKEY* signature_popo(const TSRL_CRMF_CERTREQUEST* req, EVP_PKEY* pkey,
                                         const EVP_MD* digest, TSRL_LIB_CTX* libctx,
                                         const char* propq) {
  if (req == nullptr || req->certTemplate == nullptr) return fail(nullptr, CRMF_R_NULL_ARGUMENT);
  TSRL_CRMF_POPOSIGNINGKEY* ps = TSRL_CRMF_POPOSIGNINGKEY_new();
  if (ps == nullptr) return nullptr;
  auto free_ps = tsrl::scope_exit([&] { TSRL_CRMF_POPOSIGNINGKEY_free(ps); });
  // The template must have its public key by now, for instance from TSRL_CRMF_CERTTEMPLATE_fill. A
  // private key that does not match would yield a proof that verification against the template's
  // key rejects.
  const EVP_PKEY* pub = X509_PUBKEY_get0(req->certTemplate->publicKey);
  if (tsrl_x509_check_private_key(pub, pkey) != 1) return nullptr;
  // Keys such as Ed25519 sign the message itself, without a digest of their own choosing.
  char name[81] = "";
  if (EVP_PKEY_get_default_digest_name(pkey, name, sizeof(name)) > 0 &&
      std::strcmp(name, "UNDEF") == 0)
    digest = nullptr;
  // Fills both algorithmIdentifier and signature. poposkInput stays unset, which makes
  // TSRL_CRMF_MSGS_verify_popo check the request itself and require a subject in the template.
  if (ASN1_item_sign_ex(TSRL_CRMF_CERTREQUEST_it(), ps->algorithmIdentifier, nullptr, ps->signature,
                        req, nullptr, pkey, digest, libctx, propq) <= 0)
    return nullptr;
  free_ps.release();
  return ps;
}

// The proof for a method; null after recording the failure.
TSRL_CRMF_POPO* make_popo(int method, const TSRL_CRMF_MSG* crm, EVP_PKEY* pkey,
                          const EVP_MD* digest, TSRL_LIB_CTX* libctx, const char* propq) {
  if (method < TSRL_CRMF_POPO_RAVERIFIED || method > TSRL_CRMF_POPO_KEYENCIPHERMENT)
    return fail(nullptr, CRMF_R_UNSUPPORTED_METHOD_FOR_CREATING_POPO);
  TSRL_CRMF_POPO* popo = TSRL_CRMF_POPO_new();
  if (popo == nullptr) return nullptr;
  auto free_popo = tsrl::scope_exit([&] { TSRL_CRMF_POPO_free(popo); });
  // The selector is set before the value, so that free_popo releases the right member if a later
  // step fails.
  popo->type = method;
  switch (method) {
    case TSRL_CRMF_POPO_RAVERIFIED:
      if ((popo->value.raVerified = ASN1_NULL_new()) == nullptr) return nullptr;
      break;
    case TSRL_CRMF_POPO_SIGNATURE:
      popo->value.signature = signature_popo(crm->certReq, pkey, digest, libctx, propq);
      if (popo->value.signature == nullptr) return nullptr;
      break;
    default: {
      // The certificate is to come back encrypted: subsequentMessage encrCert.
      TSRL_CRMF_POPOPRIVKEY* pk = TSRL_CRMF_POPOPRIVKEY_new();
      // Attached to popo at once, so the guard also releases it when creating or setting the
      // integer fails.
      if ((popo->value.keyEncipherment = pk) == nullptr) return nullptr;
      pk->type = TSRL_CRMF_POPOPRIVKEY_SUBSEQUENTMESSAGE;
      if ((pk->value.subsequentMessage = ASN1_INTEGER_new()) == nullptr ||
          ASN1_INTEGER_set(pk->value.subsequentMessage, TSRL_CRMF_SUBSEQUENTMESSAGE_ENCRCERT) != 1)
        return nullptr;
      break;
    }
  }
  free_popo.release();
  return popo;
}

}  // namespace

extern "C" {

int TSRL_CRMF_MSG_create_popo(int method, TSRL_CRMF_MSG* crm, EVP_PKEY* pkey, const EVP_MD* digest,
                              TSRL_LIB_CTX* libctx, const char* propq) {
  if (crm == nullptr || (method == TSRL_CRMF_POPO_SIGNATURE && pkey == nullptr))
    return fail(0, CRMF_R_NULL_ARGUMENT);
  TSRL_CRMF_POPO* popo = nullptr;
  // TSRL_CRMF_POPO_NONE skips this and stores null, which removes an existing proof.
  if (method != TSRL_CRMF_POPO_NONE &&
      (popo = make_popo(method, crm, pkey, digest, libctx, propq)) == nullptr)
    return 0;
  // The old proof is released once its replacement is complete, so a failure leaves the message as
  // it was.
  TSRL_CRMF_POPO_free(crm->popo);
  crm->popo = popo;
  return 1;
}

// rid is the position in the list, not the certReqId inside a message. The result is 1 when the
// proof is accepted and 0 otherwise.
int TSRL_CRMF_MSGS_verify_popo(const TSRL_CRMF_MSGS* reqs, int rid, int acceptRAVerified,
                               TSRL_LIB_CTX* libctx, const char* propq) {
  const auto* req =
      reqs != nullptr ? static_cast<const TSRL_CRMF_MSG*>(TESSREL_sk_value(reqs, rid)) : nullptr;
  if (req == nullptr || req->certReq == nullptr || req->certReq->certTemplate == nullptr)
    return fail(0, CRMF_R_NULL_ARGUMENT);
  if (req->popo == nullptr) return fail(0, CRMF_R_POPO_MISSING);
  switch (req->popo->type) {
    case TSRL_CRMF_POPO_RAVERIFIED:
      // Nothing is computed for this type: the statement in the message counts if the caller
      // chooses to accept it.
      return acceptRAVerified != 0 ? 1 : fail(0, CRMF_R_POPO_RAVERIFIED_NOT_ACCEPTED);
    case TSRL_CRMF_POPO_SIGNATURE:
      break;
    default:
      return fail(0, CRMF_R_UNSUPPORTED_POPO_METHOD);
  }
  const TSRL_CRMF_CERTTEMPLATE* tmpl = req->certReq->certTemplate;
  const TSRL_CRMF_POPOSIGNINGKEY* sig = req->popo->value.signature;
  if (tmpl->publicKey == nullptr || sig == nullptr) return fail(0, CRMF_R_POPO_MISSING_PUBLIC_KEY);
  // By default the signed bytes are the DER of the request. The item and the pointer have to
  // change together, as the item says how to encode what is pointed at.
  const ASN1_ITEM* it = TSRL_CRMF_CERTREQUEST_it();
  const void* signed_part = req->certReq;
  if (sig->poposkInput != nullptr) {
    const X509_PUBKEY* pk = sig->poposkInput->publicKey;
    if (pk == nullptr) return fail(0, CRMF_R_POPO_MISSING_PUBLIC_KEY);
    // The signature is checked with the template's key, so a proof naming a different key says
    // nothing about the one to be certified.
    if (X509_PUBKEY_eq(pk, tmpl->publicKey) != 1)
      return fail(0, CRMF_R_POPO_INCONSISTENT_PUBLIC_KEY);
    it = TSRL_CRMF_POPOSIGNINGKEYINPUT_it();
    signed_part = sig->poposkInput;
  } else if (tmpl->subject == nullptr) {
    return fail(0, CRMF_R_POPO_MISSING_SUBJECT);
  }
  // The verifier can return a negative value for an error as well as 0 for a mismatch; both become
  // 0.
  return ASN1_item_verify_ex(it, sig->algorithmIdentifier, sig->signature, signed_part, nullptr,
                             X509_PUBKEY_get0(tmpl->publicKey), libctx, propq) >= 1
             ? 1
             : 0;
}

// Undoes the two layers of the encrypted value: pkey recovers the symmetric key, which in turn
// decrypts the certificate. The caller owns the returned certificate.
X509* TSRL_CRMF_ENCRYPTEDVALUE_get1_encCert(const TSRL_CRMF_ENCRYPTEDVALUE* ecert,
                                            TSRL_LIB_CTX* libctx, const char* propq,
                                            EVP_PKEY* pkey) {
  if (ecert == nullptr || ecert->symmAlg == nullptr || ecert->encSymmKey == nullptr ||
      ecert->encValue == nullptr || pkey == nullptr)
    return fail(nullptr, CRMF_R_NULL_ARGUMENT);

  // The cipher by the algorithm's name, from the providers or else the built-in table.
  char name[51] = "";
  OBJ_obj2txt(name, sizeof(name), ecert->symmAlg->algorithm, 0);
  (void)ERR_set_mark();
  EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, name, nullptr);
  // A failed fetch may still be followed by a hit in the table. The mark lets the fetch errors be
  // discarded then, while they stay queued if the cipher is not found at all.
  const EVP_CIPHER* cipher = fetched != nullptr ? fetched : EVP_get_cipherbyname(name);
  if (cipher == nullptr) {
    (void)ERR_clear_last_mark();
    return fail(nullptr, CRMF_R_UNSUPPORTED_CIPHER);
  }
  (void)ERR_pop_to_mark();
  // Frees just the fetched cipher; one found in the table is not owned here, and fetched is null
  // then.
  auto free_cipher = tsrl::scope_exit([&] { EVP_CIPHER_free(fetched); });

  // The symmetric key, decrypted with pkey.
  EVP_PKEY_CTX* pkctx = EVP_PKEY_CTX_new_from_pkey(libctx, pkey, propq);
  auto free_pkctx = tsrl::scope_exit([&] { EVP_PKEY_CTX_free(pkctx); });
  unsigned char* ek = nullptr;
  size_t eksize = 0;
  // ek and eksize are captured by reference, so the guard sees the values written later and wipes
  // the key on each way out.
  auto free_ek = tsrl::scope_exit([&] { TSRL_clear_free(ek, eksize); });
  const int keylen = EVP_CIPHER_get_key_length(cipher);
  if (pkctx == nullptr || EVP_PKEY_decrypt_init(pkctx) <= 0 || keylen <= 0 ||
      evp_pkey_decrypt_alloc(pkctx, &ek, &eksize, static_cast<size_t>(keylen),
                             ecert->encSymmKey->data,
                             static_cast<size_t>(ecert->encSymmKey->length)) != 1)
    return nullptr;

  // The IV is the algorithm's OCTET STRING parameter, of exactly the cipher's IV length.
  const ASN1_TYPE* param = ecert->symmAlg->parameter;
  const int ivlen = EVP_CIPHER_get_iv_length(cipher);
  // The cipher reads ivlen bytes from the parameter, so a shorter string would be read past its
  // end. With a 16-byte IV, a 12-byte OCTET STRING is refused here.
  if (param == nullptr || param->type != V_ASN1_OCTET_STRING ||
      param->value.octet_string == nullptr || param->value.octet_string->length != ivlen)
    return fail(nullptr, CRMF_R_MALFORMED_IV);

  const int inlen = ecert->encValue->length;
  const int block = EVP_CIPHER_get_block_size(cipher);
  // One block beyond the input leaves room for what the final call writes: 800 bytes of input with
  // 16-byte blocks get an 816-byte buffer.
  tsrl::Owned<unsigned char> out(static_cast<unsigned char*>(
      TSRL_malloc(static_cast<size_t>(inlen) + static_cast<size_t>(block))));
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  auto free_cctx = tsrl::scope_exit([&] { EVP_CIPHER_CTX_free(cctx); });
  int n = 0;
  int tail = 0;
  // Padding is off, so for a block cipher the input must be a whole number of blocks, and filler
  // after the certificate stays in the output. The final call writes right behind the n bytes
  // already produced.
  if (out == nullptr || cctx == nullptr ||
      EVP_DecryptInit_ex(cctx, cipher, nullptr, ek, param->value.octet_string->data) <= 0 ||
      EVP_CIPHER_CTX_set_padding(cctx, 0) <= 0 ||
      EVP_DecryptUpdate(cctx, out.get(), &n, ecert->encValue->data, inlen) <= 0 ||
      EVP_DecryptFinal_ex(cctx, out.get() + n, &tail) <= 0)
    return fail(nullptr, CRMF_R_ERROR_DECRYPTING_CERTIFICATE);

  // The decoder advances the pointer it is given, so it gets a copy while out keeps the start of
  // the buffer. p is not compared with the end afterwards, which lets filler bytes behind the
  // certificate pass.
  const unsigned char* p = out.get();
  auto* cert = reinterpret_cast<X509*>(
      ASN1_item_d2i_ex(nullptr, &p, static_cast<long>(n) + tail, X509_it(), libctx, propq));
  if (cert == nullptr) return fail(nullptr, CRMF_R_ERROR_DECODING_CERTIFICATE);
  return cert;
}

}  // extern "C"
