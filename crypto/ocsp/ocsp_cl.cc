// The client's side of OCSP (RFC 6960 section 4): building and signing requests, and reading the
// status of certificates out of responses.
#include <ctime>
#include <memory>

#include "crypto/ocsp/ocsp_local.h"
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

// Appends a certificate with a new reference, creating the list.
bool push_cert(TESSREL_STACK** certs, X509* x) {
  // A list made here stays in *certs even if the push then fails, and is freed with the structure
  // that holds it.
  if (*certs == nullptr && (*certs = TESSREL_sk_new_null()) == nullptr) return false;
  if (TESSREL_sk_push(*certs, x) <= 0) return false;
  // The reference is taken only once the push has succeeded, so a failure leaves the certificate's
  // count as it was.
  X509_up_ref(x);
  return true;
}

}  // namespace

extern "C" {

// On success the new entry owns cid, and the request owns the entry, so the returned pointer is
// borrowed. On failure the caller still owns cid. With a null req the entry belongs to no request
// and the caller has to free it.
OCSP_ONEREQ* OCSP_request_add0_id(OCSP_REQUEST* req, OCSP_CERTID* cid) {
  OCSP_ONEREQ* one = OCSP_ONEREQ_new();
  if (one == nullptr) return nullptr;
  // A new entry comes with an empty id, because the field is mandatory; it would leak if it were
  // simply overwritten.
  OCSP_CERTID_free(one->reqCert);
  one->reqCert = cid;
  if (req != nullptr && TESSREL_sk_push(req->tbsRequest.requestList, one) <= 0) {
    one->reqCert = nullptr;  // not taken on failure
    OCSP_ONEREQ_free(one);
    return nullptr;
  }
  return one;
}

// The new name is complete before the old one is freed, so a failed allocation leaves the request
// unchanged.
int OCSP_request_set1_name(OCSP_REQUEST* req, const X509_NAME* nm) {
  GENERAL_NAME* gen = GENERAL_NAME_new();
  if (gen == nullptr) return 0;
  X509_NAME* copy = X509_NAME_dup(nm);
  if (copy == nullptr) {
    GENERAL_NAME_free(gen);
    return 0;
  }
  // From here on gen owns the copy, and freeing gen frees both.
  GENERAL_NAME_set0_value(gen, GEN_DIRNAME, copy);
  GENERAL_NAME_free(req->tbsRequest.requestorName);
  req->tbsRequest.requestorName = gen;
  return 1;
}

// With a null cert this only makes sure that the signature block exists, and reports success. The
// caller keeps its own reference to cert.
int OCSP_request_add1_cert(OCSP_REQUEST* req, X509* cert) {
  if (req->optionalSignature == nullptr &&
      (req->optionalSignature = OCSP_SIGNATURE_new()) == nullptr)
    return 0;
  if (cert == nullptr) return 1;
  return push_cert(&req->optionalSignature->certs, cert) ? 1 : 0;
}

// A request is signed only with a key: without one no signature block is made, since an empty
// block would count as a signature that was never computed.
int OCSP_request_sign(OCSP_REQUEST* req, X509* signer, EVP_PKEY* key, const EVP_MD* dgst,
                      TESSREL_STACK* certs, unsigned long flags) {
  if (req == nullptr || signer == nullptr)
    return TSRL_FAIL(0, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  // The requestor name is part of the signed data, so it has to be set before the signature is
  // computed.
  if (!OCSP_request_set1_name(req, X509_get_subject_name(signer))) return 0;
  // An earlier signature covered the request under its former name, so it is dropped now. Any
  // failure after this point leaves the request unsigned.
  OCSP_SIGNATURE_free(req->optionalSignature);
  req->optionalSignature = nullptr;
  if (key == nullptr) return TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_NO_SIGNER_KEY);
  std::unique_ptr<OCSP_SIGNATURE, decltype(&OCSP_SIGNATURE_free)> sig(OCSP_SIGNATURE_new(),
                                                                      OCSP_SIGNATURE_free);
  if (sig == nullptr) return 0;
  // A negative result means that the comparison itself failed, which is kept apart from a key that
  // does not match.
  const int match = tsrl_x509_key_matches(signer, key);
  if (match < 0) return 0;
  if (match == 0) return TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  if (ASN1_item_sign_ex(OCSP_REQINFO_it(), &sig->signatureAlgorithm, nullptr, sig->signature,
                        &req->tbsRequest, nullptr, key, dgst, signer->libctx, signer->propq) <= 0)
    return 0;
  // The certificates lie outside the signed part, so they can be added after signing. The signer's
  // own comes first, followed by the caller's in their order.
  if ((flags & OCSP_NOCERTS) == 0) {
    if (!push_cert(&sig->certs, signer)) return 0;
    for (int i = 0; i < TESSREL_sk_num(certs); ++i)
      if (!push_cert(&sig->certs, static_cast<X509*>(TESSREL_sk_value(certs, i)))) return 0;
  }
  // The block is attached only when it is complete; every earlier return frees it through the
  // unique_ptr.
  req->optionalSignature = sig.release();
  return 1;
}

// Tells only whether a signature block is present; nothing is verified.
int OCSP_request_is_signed(OCSP_REQUEST* req) { return req->optionalSignature != nullptr; }

int OCSP_request_onereq_count(OCSP_REQUEST* req) {
  return TESSREL_sk_num(req->tbsRequest.requestList);
}

OCSP_ONEREQ* OCSP_request_onereq_get0(OCSP_REQUEST* req, int i) {
  return static_cast<OCSP_ONEREQ*>(TESSREL_sk_value(req->tbsRequest.requestList, i));
}

OCSP_CERTID* OCSP_onereq_get0_id(OCSP_ONEREQ* one) { return one->reqCert; }

// Each output may be null if it is not wanted. The pointers handed out still belong to cid and
// must not be freed.
int OCSP_id_get0_info(ASN1_OCTET_STRING** piNameHash, ASN1_OBJECT** pmd,
                      ASN1_OCTET_STRING** pikeyHash, ASN1_INTEGER** pserial, OCSP_CERTID* cid) {
  if (cid == nullptr) return 0;
  if (pmd != nullptr) *pmd = cid->hashAlgorithm.algorithm;
  if (piNameHash != nullptr) *piNameHash = &cid->issuerNameHash;
  if (pikeyHash != nullptr) *pikeyHash = &cid->issuerKeyHash;
  if (pserial != nullptr) *pserial = &cid->serialNumber;
  return 1;
}

// -1 for no response: 0 would read as "successful".
int OCSP_response_status(OCSP_RESPONSE* resp) {
  if (resp == nullptr) return TSRL_FAIL(-1, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  return static_cast<int>(ASN1_ENUMERATED_get(resp->responseStatus));
}

// Each call decodes the response afresh, and the caller frees the result.
OCSP_BASICRESP* OCSP_response_get1_basic(OCSP_RESPONSE* resp) {
  if (resp == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  const OCSP_RESPBYTES* rb = resp->responseBytes;
  if (rb == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_OCSP, OCSP_R_NO_RESPONSE_DATA);
  // The type must be checked before decoding, since the octets themselves do not say which
  // structure they hold.
  if (OBJ_obj2nid(rb->responseType) != NID_basicOCSPResponse)
    return TSRL_FAIL(nullptr, ERR_LIB_OCSP, OCSP_R_NOT_BASIC_RESPONSE);
  return static_cast<OCSP_BASICRESP*>(ASN1_item_unpack(rb->response, OCSP_BASICRESP_it()));
}

// The -1 for a null response differs from the 0 of an empty list; both end the loop in
// OCSP_resp_find at once.
int OCSP_resp_count(OCSP_BASICRESP* bs) {
  return bs == nullptr ? -1 : TESSREL_sk_num(bs->tbsResponseData.responses);
}

OCSP_SINGLERESP* OCSP_resp_get0(OCSP_BASICRESP* bs, int idx) {
  if (bs == nullptr) return nullptr;
  return static_cast<OCSP_SINGLERESP*>(TESSREL_sk_value(bs->tbsResponseData.responses, idx));
}

// The search starts after last, so passing the previous result finds the next match: -1 starts at
// index 0, and 2 starts at index 3.
int OCSP_resp_find(OCSP_BASICRESP* bs, OCSP_CERTID* id, int last) {
  if (bs == nullptr) return -1;
  for (int i = last < 0 ? 0 : last + 1; i < OCSP_resp_count(bs); ++i)
    if (OCSP_id_cmp(id, OCSP_resp_get0(bs, i)->certId) == 0) return i;
  return -1;
}

// The return value is the status, or -1 for a null single. The reason and revocation time are
// written only for a revoked certificate, so callers should set them beforehand. All times handed
// out are borrowed, and *nextupd becomes null when the response has no nextUpdate.
int OCSP_single_get0_status(OCSP_SINGLERESP* single, int* reason, ASN1_GENERALIZEDTIME** revtime,
                            ASN1_GENERALIZEDTIME** thisupd, ASN1_GENERALIZEDTIME** nextupd) {
  if (single == nullptr) return -1;
  const OCSP_CERTSTATUS* cst = single->certStatus;
  if (cst->type == V_OCSP_CERTSTATUS_REVOKED) {
    const OCSP_REVOKEDINFO* rev = cst->value.revoked;
    if (revtime != nullptr) *revtime = rev->revocationTime;
    if (reason != nullptr)
      *reason = rev->revocationReason != nullptr
                    ? static_cast<int>(ASN1_ENUMERATED_get(rev->revocationReason))
                    : OCSP_REVOKED_STATUS_NOSTATUS;
  }
  if (thisupd != nullptr) *thisupd = single->thisUpdate;
  if (nextupd != nullptr) *nextupd = single->nextUpdate;
  return cst->type;
}

// The return value says only whether the id was found; the status goes to *status, because "good"
// is itself 0. Only the first matching entry is used.
int OCSP_resp_find_status(OCSP_BASICRESP* bs, OCSP_CERTID* id, int* status, int* reason,
                          ASN1_GENERALIZEDTIME** revtime, ASN1_GENERALIZEDTIME** thisupd,
                          ASN1_GENERALIZEDTIME** nextupd) {
  const int i = OCSP_resp_find(bs, id, -1);
  if (i < 0) return 0;
  const int st = OCSP_single_get0_status(OCSP_resp_get0(bs, i), reason, revtime, thisupd, nextupd);
  if (status != nullptr) *status = st;
  return 1;
}

const OCSP_CERTID* OCSP_SINGLERESP_get0_id(const OCSP_SINGLERESP* single) { return single->certId; }

const ASN1_OCTET_STRING* OCSP_resp_get0_signature(const OCSP_BASICRESP* bs) {
  return bs->signature;
}

const X509_ALGOR* OCSP_resp_get0_tbs_sigalg(const OCSP_BASICRESP* bs) {
  return &bs->signatureAlgorithm;
}

const OCSP_RESPDATA* OCSP_resp_get0_respdata(const OCSP_BASICRESP* bs) {
  return &bs->tbsResponseData;
}

const ASN1_GENERALIZEDTIME* OCSP_resp_get0_produced_at(const OCSP_BASICRESP* bs) {
  return bs->tbsResponseData.producedAt;
}

const TESSREL_STACK* OCSP_resp_get0_certs(const OCSP_BASICRESP* bs) { return bs->certs; }

// Both outputs are required. On success exactly one is set and the other is null; for an unknown
// type neither is written.
int OCSP_resp_get0_id(const OCSP_BASICRESP* bs, const ASN1_OCTET_STRING** pid,
                      const X509_NAME** pname) {
  const OCSP_RESPID& rid = bs->tbsResponseData.responderId;
  if (rid.type == V_OCSP_RESPID_NAME) {
    *pname = rid.value.byName;
    *pid = nullptr;
  } else if (rid.type == V_OCSP_RESPID_KEY) {
    *pid = rid.value.byKey;
    *pname = nullptr;
  } else {
    return 0;
  }
  return 1;
}

// Like OCSP_resp_get0_id, but the caller owns the copy. If copying fails, both outputs are null
// and 0 is returned.
int OCSP_resp_get1_id(const OCSP_BASICRESP* bs, ASN1_OCTET_STRING** pid, X509_NAME** pname) {
  const OCSP_RESPID& rid = bs->tbsResponseData.responderId;
  if (rid.type == V_OCSP_RESPID_NAME) {
    *pname = X509_NAME_dup(rid.value.byName);
    *pid = nullptr;
    return *pname != nullptr;
  }
  if (rid.type == V_OCSP_RESPID_KEY) {
    *pid = ASN1_OCTET_STRING_dup(rid.value.byKey);
    *pname = nullptr;
    return *pid != nullptr;
  }
  return 0;
}

// The times are compared as moments, fractions of a second included: as text, "...00.5Z" would
// sort after "...01Z".
int OCSP_check_validity(ASN1_GENERALIZEDTIME* thisupd, ASN1_GENERALIZEDTIME* nextupd, long nsec,
                        long maxsec) {
  // Once ret is 0 it is never set back to 1. The checks go on after a failure, so one call can
  // raise several errors.
  int ret = 1;
  const time_t now = time(nullptr);
  if (!ASN1_GENERALIZEDTIME_check(thisupd)) {
    ret = TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_ERROR_IN_THISUPDATE_FIELD);
  } else {
    // nsec is the clock difference allowed: with now at 1000 and nsec 300, a thisUpdate of up to
    // 1300 is accepted.
    time_t t = now + nsec;
    if (X509_cmp_time(thisupd, &t) > 0)
      ret = TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_STATUS_NOT_YET_VALID);
    // A negative maxsec turns the age limit off. With now at 1000 and maxsec 600, a thisUpdate
    // before 400 is too old; nsec does not widen this limit.
    if (maxsec >= 0) {
      t = now - maxsec;
      if (X509_cmp_time(thisupd, &t) < 0) ret = TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_STATUS_TOO_OLD);
    }
  }
  // Without nextUpdate there is no expiry to test, and the result rests on thisUpdate alone.
  if (nextupd == nullptr) return ret;
  if (!ASN1_GENERALIZEDTIME_check(nextupd)) {
    ret = TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_ERROR_IN_NEXTUPDATE_FIELD);
  } else {
    time_t t = now - nsec;
    if (X509_cmp_time(nextupd, &t) < 0) ret = TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_STATUS_EXPIRED);
  }
  // The tolerance can hide a reversed pair: with now at 1000 and nsec 300, a thisUpdate of 900 and
  // a nextUpdate of 800 both pass the checks above. Comparing the two directly does not depend on
  // the clock.
  if (ASN1_TIME_compare(nextupd, thisupd) == -1)
    return TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_NEXTUPDATE_BEFORE_THISUPDATE);
  return ret;
}

}  // extern "C"
