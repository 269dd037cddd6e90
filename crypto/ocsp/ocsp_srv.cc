// The responder's side of OCSP (RFC 6960 section 4.2): single responses, the responder id, the
// signature over the response data and the outer response.
#include <cstring>
#include <ctime>
#include <memory>

#include "crypto/ocsp/ocsp_local.h"
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace {

// Builds the parts of a response, signs them and wraps the result. The usual path adds single
// responses to a basic response, signs it, which also fills in the responder id, the time and the
// certificates, and then packs it into the outer response. That order matters: the signature
// covers the response data as it stands, and packing encodes the record as it is at that moment.
// The responder id can also be set from a certificate or matched against one on its own, through
// the same key hash that signing uses.
constexpr unsigned kSha1Length = 20;

// Creates the list on first use and gives it a reference of its own to the certificate. The
// reference is taken after the push, so a refused push leaves the count alone, though a list just
// made stays behind, empty.
bool push_cert(TESSREL_STACK** certs, X509* x) {
  if (*certs == nullptr && (*certs = TESSREL_sk_new_null()) == nullptr) return false;
  if (TESSREL_sk_push(*certs, x) <= 0) return false;
  X509_up_ref(x);
  return true;
}

// Replaces the value of a responder id, whatever kind it held.
void set_respid(OCSP_RESPID* respid, int type, void* value) {
  // Any other type, such as the -1 that marks an empty id, has no value to free.
  if (respid->type == V_OCSP_RESPID_NAME)
    X509_NAME_free(respid->value.byName);
  else if (respid->type == V_OCSP_RESPID_KEY)
    ASN1_OCTET_STRING_free(respid->value.byKey);
  respid->type = type;
  // With type -1 and a null value the else branch clears the pointer, which is how signing empties
  // an id.
  if (type == V_OCSP_RESPID_NAME)
    respid->value.byName = static_cast<X509_NAME*>(value);
  else
    respid->value.byKey = static_cast<ASN1_OCTET_STRING*>(value);
}

// The SHA-1 hash of a certificate's key bits; false when it cannot be computed.
bool key_hash(const X509* cert, TSRL_LIB_CTX* libctx, const char* propq,
              unsigned char (&md)[kSha1Length]) {
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha1(EVP_MD_fetch(libctx, "SHA1", propq),
                                                       EVP_MD_free);
  unsigned int len = 0;
  // The callers use exactly 20 bytes of md, so a digest of any other length counts as a failure.
  return sha1 != nullptr && X509_pubkey_digest(cert, sha1.get(), md, &len) && len == kSha1Length;
}

// Makes a new time that the caller owns. Null means the current time, so a caller for whom null
// means "absent" must test for it first, as is done for nextupd and revtime.
ASN1_GENERALIZEDTIME* to_generalized(const ASN1_TIME* t) {
  if (t == nullptr) return ASN1_GENERALIZEDTIME_set(nullptr, time(nullptr));
  return ASN1_TIME_to_generalizedtime(t, nullptr);
}

}  // namespace

extern "C" {

// Appends one answer about cid, which is copied. The record is filled in aside and pushed last, so
// a failure frees it whole and adds no entry. The returned pointer belongs to the response and
// must not be freed by the caller.
OCSP_SINGLERESP* OCSP_basic_add1_status(OCSP_BASICRESP* rsp, OCSP_CERTID* cid, int status,
                                        int reason, ASN1_TIME* revtime, ASN1_TIME* thisupd,
                                        ASN1_TIME* nextupd) {
  // A reference to the field itself, so that a list created here is stored in the response.
  TESSREL_STACK*& list = rsp->tbsResponseData.responses;
  if (list == nullptr && (list = TESSREL_sk_new_null()) == nullptr) return nullptr;
  std::unique_ptr<OCSP_SINGLERESP, decltype(&OCSP_SINGLERESP_free)> single(OCSP_SINGLERESP_new(),
                                                                           OCSP_SINGLERESP_free);
  if (single == nullptr) return nullptr;
  // The constructor may have filled this field, so it is freed first. The assignment that follows
  // replaces the stale pointer even when it yields null, which keeps the cleanup of single from
  // freeing it twice.
  ASN1_GENERALIZEDTIME_free(single->thisUpdate);
  if ((single->thisUpdate = to_generalized(thisupd)) == nullptr) return nullptr;
  if (nextupd != nullptr && (single->nextUpdate = to_generalized(nextupd)) == nullptr)
    return nullptr;
  OCSP_CERTID_free(single->certId);
  if ((single->certId = OCSP_CERTID_dup(cid)) == nullptr) return nullptr;
  OCSP_CERTSTATUS* cs = single->certStatus;
  switch (status) {
    case V_OCSP_CERTSTATUS_REVOKED: {
      // Tested before the conversion, because to_generalized would turn a null into the current
      // time.
      if (revtime == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_OCSP, OCSP_R_NO_REVOKED_TIME);
      OCSP_REVOKEDINFO* rev = OCSP_REVOKEDINFO_new();
      if (rev == nullptr) return nullptr;
      // Type and value are set before the steps that can still fail, so the cleanup of single
      // finds rev through the union and frees it.
      cs->type = V_OCSP_CERTSTATUS_REVOKED;
      cs->value.revoked = rev;
      ASN1_GENERALIZEDTIME_free(rev->revocationTime);
      if ((rev->revocationTime = to_generalized(revtime)) == nullptr) return nullptr;
      if (reason != OCSP_REVOKED_STATUS_NOSTATUS) {
        if ((rev->revocationReason = ASN1_ENUMERATED_new()) == nullptr ||
            !ASN1_ENUMERATED_set(rev->revocationReason, reason))
          return nullptr;
      }
      break;
    }
    case V_OCSP_CERTSTATUS_GOOD:
    case V_OCSP_CERTSTATUS_UNKNOWN:
      // The good and unknown members have the same pointer type, so one store serves both states.
      if ((cs->value.good = ASN1_NULL_new()) == nullptr) return nullptr;
      cs->type = status;
      break;
    default:
      return nullptr;
  }
  // Ownership passes only after the push has succeeded; until then the unique_ptr frees the
  // record.
  if (TESSREL_sk_push(list, single.get()) <= 0) return nullptr;
  return single.release();
}

int OCSP_basic_add1_cert(OCSP_BASICRESP* resp, X509* cert) {
  return push_cert(&resp->certs, cert) ? 1 : 0;
}

// Encodes bs into a new outer response and leaves bs with the caller. A null bs gives a response
// with a status alone, the form used for errors.
OCSP_RESPONSE* OCSP_response_create(int status, OCSP_BASICRESP* bs) {
  std::unique_ptr<OCSP_RESPONSE, decltype(&OCSP_RESPONSE_free)> rsp(OCSP_RESPONSE_new(),
                                                                    OCSP_RESPONSE_free);
  if (rsp == nullptr || !ASN1_ENUMERATED_set(rsp->responseStatus, status)) return nullptr;
  if (bs == nullptr) return rsp.release();
  if ((rsp->responseBytes = OCSP_RESPBYTES_new()) == nullptr) return nullptr;
  ASN1_OBJECT_free(rsp->responseBytes->responseType);
  rsp->responseBytes->responseType = OBJ_nid2obj(NID_basicOCSPResponse);
  if (ASN1_item_pack(bs, OCSP_BASICRESP_it(), &rsp->responseBytes->response) == nullptr)
    return nullptr;
  return rsp.release();
}

int OCSP_RESPID_set_by_name(OCSP_RESPID* respid, X509* cert) {
  // The copy is made before the old value is freed, so a failure leaves the id as it was.
  X509_NAME* name = X509_NAME_dup(X509_get_subject_name(cert));
  if (name == nullptr) return 0;
  set_respid(respid, V_OCSP_RESPID_NAME, name);
  return 1;
}

int OCSP_RESPID_set_by_key_ex(OCSP_RESPID* respid, X509* cert, TSRL_LIB_CTX* libctx,
                              const char* propq) {
  unsigned char md[kSha1Length];
  if (!key_hash(cert, libctx, propq, md)) return 0;
  ASN1_OCTET_STRING* byKey = ASN1_OCTET_STRING_new();
  if (byKey == nullptr || !ASN1_OCTET_STRING_set(byKey, md, kSha1Length)) {
    ASN1_OCTET_STRING_free(byKey);
    return 0;
  }
  set_respid(respid, V_OCSP_RESPID_KEY, byKey);
  return 1;
}

int OCSP_RESPID_set_by_key(OCSP_RESPID* respid, X509* cert) {
  if (cert == nullptr) return 0;
  return OCSP_RESPID_set_by_key_ex(respid, cert, cert->libctx, cert->propq);
}

// Returns 1 only for a match; a hash that cannot be computed gives 0 just like a different one.
int OCSP_RESPID_match_ex(OCSP_RESPID* respid, X509* cert, TSRL_LIB_CTX* libctx, const char* propq) {
  if (respid->type == V_OCSP_RESPID_KEY) {
    unsigned char md[kSha1Length];
    const ASN1_OCTET_STRING* byKey = respid->value.byKey;
    // The length must be exactly 20, or the memcmp below could read past the end of a shorter
    // value.
    if (byKey == nullptr || ASN1_STRING_length(byKey) != static_cast<int>(kSha1Length) ||
        !key_hash(cert, libctx, propq, md))
      return 0;
    return memcmp(ASN1_STRING_get0_data(byKey), md, kSha1Length) == 0;
  }
  if (respid->type == V_OCSP_RESPID_NAME)
    return respid->value.byName != nullptr &&
           X509_NAME_cmp(respid->value.byName, X509_get_subject_name(cert)) == 0;
  return 0;
}

int OCSP_RESPID_match(OCSP_RESPID* respid, X509* cert) {
  if (cert == nullptr) return 0;
  return OCSP_RESPID_match_ex(respid, cert, cert->libctx, cert->propq);
}

// A failed signing leaves the response as it was, so that a retry adds no second copy of the
// certificates; with OCSP_NOTIME the caller must have set producedAt, which is required.
int OCSP_basic_sign_ctx(OCSP_BASICRESP* brsp, X509* signer, EVP_MD_CTX* ctx, TESSREL_STACK* certs,
                        unsigned long flags) {
  EVP_PKEY_CTX* pctx = ctx != nullptr ? EVP_MD_CTX_get_pkey_ctx(ctx) : nullptr;
  if (pctx == nullptr) return TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_NO_SIGNER_KEY);
  EVP_PKEY* pkey = EVP_PKEY_CTX_get0_pkey(pctx);
  const int match = pkey != nullptr ? tsrl_x509_key_matches(signer, pkey) : 0;
  // A negative result means the comparison itself failed. Zero is a plain mismatch and also covers
  // a context without a key.
  if (match < 0) return 0;
  if (match == 0) return TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  OCSP_RESPDATA& rd = brsp->tbsResponseData;
  if ((flags & OCSP_NOTIME) != 0 && ASN1_STRING_length(rd.producedAt) == 0)
    return TSRL_FAIL(0, ERR_LIB_OCSP, ERR_R_PASSED_INVALID_ARGUMENT);

  const bool had_certs = brsp->certs != nullptr;
  // A list made here and refused its first entry holds 0, not the -1 of no list.
  const int old_count = had_certs ? TESSREL_sk_num(brsp->certs) : 0;
  // Takes back the certificates added below and drops their references. With 2 certificates at the
  // start and 2 more pushed, it pops from 4 back to 2; a list that did not exist before is freed
  // and the field is null again.
  auto roll_back = [&] {
    while (TESSREL_sk_num(brsp->certs) > old_count)
      X509_free(static_cast<X509*>(TESSREL_sk_pop(brsp->certs)));
    if (!had_certs) {
      TESSREL_sk_free(brsp->certs);
      brsp->certs = nullptr;
    }
    return 0;
  };
  if ((flags & OCSP_NOCERTS) == 0) {
    if (!push_cert(&brsp->certs, signer)) return roll_back();
    for (int i = 0; i < TESSREL_sk_num(certs); ++i)
      if (!push_cert(&brsp->certs, static_cast<X509*>(TESSREL_sk_value(certs, i))))
        return roll_back();
  }
  // The new responder id and time are built aside and put in only once the signature is made.
  OCSP_RESPID rid{};
  // Marks the id as empty, so that the first set_respid on it frees nothing.
  rid.type = -1;
  auto drop_rid = [&] { set_respid(&rid, -1, nullptr); };
  // Both setters leave rid empty when they fail, so only the certificates have to be undone.
  if (!((flags & OCSP_RESPID_KEY) != 0
            ? OCSP_RESPID_set_by_key_ex(&rid, signer, signer->libctx, signer->propq)
            : OCSP_RESPID_set_by_name(&rid, signer)))
    return roll_back();
  ASN1_GENERALIZEDTIME* produced = nullptr;
  if ((flags & OCSP_NOTIME) == 0 &&
      (produced = ASN1_GENERALIZEDTIME_set(nullptr, time(nullptr))) == nullptr) {
    drop_rid();
    return roll_back();
  }
  // These copies keep the old pointers within reach for a failed signing. The new values must be
  // in place before the signing call, because the signature covers them.
  OCSP_RESPID old_rid = rd.responderId;
  ASN1_GENERALIZEDTIME* old_time = rd.producedAt;
  rd.responderId = rid;
  if (produced != nullptr) rd.producedAt = produced;
  if (ASN1_item_sign_ctx(OCSP_RESPDATA_it(), &brsp->signatureAlgorithm, nullptr, brsp->signature,
                         &rd, ctx) <= 0) {
    rid = rd.responderId;
    rd.responderId = old_rid;
    rd.producedAt = old_time;
    ASN1_GENERALIZEDTIME_free(produced);
    drop_rid();
    return roll_back();
  }
  // The old id has now been replaced and is freed. The old time is freed only if a new one took
  // its place; with OCSP_NOTIME it is still part of the response.
  set_respid(&old_rid, -1, nullptr);
  if (produced != nullptr) ASN1_GENERALIZEDTIME_free(old_time);
  return 1;
}

// Prepares a signing context from the key and digest, in the library context of the signer's
// certificate, and leaves the rest to OCSP_basic_sign_ctx, which also checks that key and
// certificate belong together.
int OCSP_basic_sign(OCSP_BASICRESP* brsp, X509* signer, EVP_PKEY* key, const EVP_MD* dgst,
                    TESSREL_STACK* certs, unsigned long flags) {
  if (brsp == nullptr || signer == nullptr)
    return TSRL_FAIL(0, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (ctx == nullptr ||
      !EVP_DigestSignInit_ex(ctx.get(), nullptr, dgst != nullptr ? EVP_MD_get0_name(dgst) : nullptr,
                             signer->libctx, signer->propq, key, nullptr))
    return 0;
  return OCSP_basic_sign_ctx(brsp, signer, ctx.get(), certs, flags);
}

}  // extern "C"
