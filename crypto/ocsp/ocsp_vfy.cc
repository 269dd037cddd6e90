// Verification of signed OCSP messages (RFC 6960 sections 3.2 and 4.2.2.2): who signed a
// response or request, the signature, the signer's chain, and whether a responder may speak for
// the certificates it answers for (the issuing CA or a responder it delegated).
#include <cstring>
#include <memory>

#include "crypto/ocsp/ocsp_local.h"
#include "internal/err_raise.h"
#include "internal/evp_lookup.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

// Decides whether a signed OCSP message is to be accepted. Both public verifiers find the signer's
// certificate, check the signature with its key and then verify a chain from it against the store.
// A response needs one step more: the signer must be the issuer named in the answered ids, a
// delegate of that issuer, or stand under a root trusted for OCSP signing. Flags leave out single
// stages. The helpers' int results can be negative, so they must be compared with 0 and not read
// as booleans.
constexpr int kPurposeOcspHelper = 8;
constexpr int kSha1Length = 20;

// Frees the list alone, for lists whose certificates are borrowed.
struct StackFree {
  void operator()(TESSREL_STACK* sk) const { TESSREL_sk_free(sk); }
};
using ShallowStack = std::unique_ptr<TESSREL_STACK, StackFree>;

// Frees the list and one reference to each certificate, as a chain from X509_STORE_CTX_get1_chain
// requires.
struct ChainFree {
  void operator()(TESSREL_STACK* sk) const {
    TESSREL_sk_pop_free(sk, [](void* x) { X509_free(static_cast<X509*>(x)); });
  }
};
using Chain = std::unique_ptr<TESSREL_STACK, ChainFree>;

X509* cert_at(const TESSREL_STACK* sk, int i) {
  return static_cast<X509*>(TESSREL_sk_value(sk, i));
}

// Returns the first match as a borrowed pointer that lives as long as the list holds it. A null
// list has the count -1 and so gives null.
X509* find_by_name(const TESSREL_STACK* certs, const X509_NAME* name) {
  for (int i = 0; i < TESSREL_sk_num(certs); ++i)
    if (X509* x = cert_at(certs, i);
        x != nullptr && X509_NAME_cmp(X509_get_subject_name(x), name) == 0)
      return x;
  return nullptr;
}

X509* find_by_respid(const TESSREL_STACK* certs, const OCSP_RESPID& id) {
  if (id.type == V_OCSP_RESPID_NAME) return find_by_name(certs, id.value.byName);
  // Checked first because the memcmp below reads 20 bytes from the id.
  if (id.type != V_OCSP_RESPID_KEY || ASN1_STRING_length(id.value.byKey) != kSha1Length)
    return nullptr;
  for (int i = 0; i < TESSREL_sk_num(certs); ++i) {
    X509* x = cert_at(certs, i);
    if (x == nullptr) continue;
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha1(EVP_MD_fetch(x->libctx, "SHA1", x->propq),
                                                         EVP_MD_free);
    unsigned char md[kSha1Length];
    unsigned int len = 0;
    // A hash that cannot be computed ends the whole search as "not found" instead of moving on to
    // the next certificate.
    if (sha1 == nullptr || !X509_pubkey_digest(x, sha1.get(), md, &len)) return nullptr;
    if (memcmp(md, ASN1_STRING_get0_data(id.value.byKey), kSha1Length) == 0) return x;
  }
  return nullptr;
}

// The responder among the caller's certificates, then the response's own.
X509* find_signer(const OCSP_BASICRESP* bs, const TESSREL_STACK* certs, unsigned long flags,
                  bool* from_caller) {
  const OCSP_RESPID& id = bs->tbsResponseData.responderId;
  // The caller's list comes first, so a certificate present in both places counts as the caller's.
  // That matters to OCSP_basic_verify, where OCSP_TRUSTOTHER applies only to such a signer.
  if (X509* x = find_by_respid(certs, id); x != nullptr) {
    *from_caller = true;
    return x;
  }
  *from_caller = false;
  return (flags & OCSP_NOINTERN) != 0 ? nullptr : find_by_respid(bs->certs, id);
}

int check_signature(const ASN1_ITEM* it, const X509_ALGOR* alg, const ASN1_BIT_STRING* sig,
                    const void* data, X509* signer, unsigned long flags) {
  // With this flag the signature is not looked at and even a signer without a usable key passes
  // this stage.
  if ((flags & OCSP_NOSIGS) != 0) return 1;
  EVP_PKEY* key = X509_get0_pubkey(signer);
  if (key == nullptr) return TSRL_FAIL(-1, ERR_LIB_OCSP, OCSP_R_NO_SIGNER_KEY);
  const int ret =
      ASN1_item_verify_ex(it, alg, sig, data, nullptr, key, signer->libctx, signer->propq);
  if (ret <= 0) ERR_raise(ERR_LIB_OCSP, OCSP_R_SIGNATURE_FAILURE);
  // Keeps 0, a signature that does not match, apart from negative errors.
  return ret <= 0 ? ret : 1;
}

// Verifies the signer's chain against the store. The untrusted certificates only help to build the
// path, and the list may be null. When chain is given it receives the finished path, signer first.
int verify_chain(X509_STORE* store, X509* signer, TESSREL_STACK* untrusted, unsigned long flags,
                 bool response, Chain* chain) {
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  if (ctx == nullptr || !X509_STORE_CTX_init(ctx.get(), store, signer, untrusted))
    return TSRL_FAIL(-1, ERR_LIB_OCSP, ERR_R_X509_LIB);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  if (param == nullptr) return -1;
  if ((flags & OCSP_PARTIAL_CHAIN) != 0)
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  // The noCheck extension says that a responder's certificate need not be checked for revocation,
  // so CRL checks are turned off for this verification. Signers of requests do not get this
  // exemption.
  if (response && X509_get_ext_by_NID(signer, NID_noCheck, -1) >= 0)
    X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_CRL_CHECK);
  X509_STORE_CTX_set_purpose(ctx.get(), kPurposeOcspHelper);
  X509_STORE_CTX_set_trust(ctx.get(), X509_TRUST_OCSP_REQUEST);
  const int ret = X509_verify_cert(ctx.get());
  if (ret <= 0) {
    ERR_raise_data(ERR_LIB_OCSP, OCSP_R_CERTIFICATE_VERIFY_ERROR, "Verify error: %s",
                   X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    return ret;
  }
  // The new list holds its own references and so outlives ctx. Should it be null, check_issuer
  // reports an empty chain.
  if (chain != nullptr) chain->reset(X509_STORE_CTX_get1_chain(ctx.get()));
  return 1;
}

// 1 with *one set when every id names the same issuer, 2 when their hash algorithms differ,
// 0 when they name different issuers.
int common_id(const OCSP_BASICRESP* bs, const OCSP_CERTID** one) {
  const TESSREL_STACK* list = bs->tbsResponseData.responses;
  const int n = TESSREL_sk_num(list);
  if (n <= 0) return TSRL_FAIL(-1, ERR_LIB_OCSP, OCSP_R_RESPONSE_CONTAINS_NO_REVOCATION_DATA);
  const auto id_at = [&](int i) {
    return static_cast<const OCSP_SINGLERESP*>(TESSREL_sk_value(list, i))->certId;
  };
  const OCSP_CERTID* first = id_at(0);
  for (int i = 1; i < n; ++i) {
    const OCSP_CERTID* other = id_at(i);
    if (OCSP_id_issuer_cmp(first, other) != 0) {
      // Hashes made with different algorithms cannot be compared with each other, so nothing is
      // settled about the issuers and match_ids has to test each id by itself.
      if (OBJ_cmp(first->hashAlgorithm.algorithm, other->hashAlgorithm.algorithm) != 0) {
        *one = nullptr;
        return 2;
      }
      return 0;
    }
  }
  *one = first;
  return 1;
}

// Whether a certificate is the issuer the id names: its name and key hash to the id's hashes.
int match_issuer(X509* cert, const OCSP_CERTID* id) {
  EVP_MD* found = nullptr;
  const EVP_MD* md =
      tsrl::evp::digest_by_object(nullptr, id->hashAlgorithm.algorithm, nullptr, &found);
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> fetched(found, EVP_MD_free);
  if (md == nullptr) return TSRL_FAIL(-1, ERR_LIB_OCSP, OCSP_R_UNKNOWN_MESSAGE_DIGEST);
  const int size = EVP_MD_get_size(md);
  if (size <= 0) return TSRL_FAIL(-1, ERR_LIB_OCSP, OCSP_R_DIGEST_SIZE_ERR);
  // A SHA-1 id must hold 20 bytes in both hashes, a SHA-256 id 32. Any other length cannot match
  // and would let the memcmp calls read past the data.
  if (id->issuerNameHash.length != size || id->issuerKeyHash.length != size) return 0;
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!X509_NAME_digest(X509_get_subject_name(cert), md, buf, &len)) return -1;
  if (memcmp(buf, id->issuerNameHash.data, static_cast<size_t>(size)) != 0) return 0;
  if (!X509_pubkey_digest(cert, md, buf, &len))
    return TSRL_FAIL(-1, ERR_LIB_OCSP, OCSP_R_DIGEST_ERR);
  return memcmp(buf, id->issuerKeyHash.data, static_cast<size_t>(size)) == 0 ? 1 : 0;
}

// With a common id one comparison answers for the whole list. Otherwise each id must match, and
// the first that does not, or that fails, decides the result.
int match_ids(X509* cert, const OCSP_BASICRESP* bs, const OCSP_CERTID* one) {
  if (one != nullptr) return match_issuer(cert, one);
  const TESSREL_STACK* list = bs->tbsResponseData.responses;
  for (int i = 0; i < TESSREL_sk_num(list); ++i) {
    const int r =
        match_issuer(cert, static_cast<const OCSP_SINGLERESP*>(TESSREL_sk_value(list, i))->certId);
    if (r <= 0) return r;
  }
  return 1;
}

// Returns 1 when the signer may speak for the ids, 0 when it may not and a negative value on
// errors. In the chain, entry 0 is the signer and entry 1 the certificate that issued it.
int check_issuer(const OCSP_BASICRESP* bs, const TESSREL_STACK* chain) {
  if (TESSREL_sk_num(chain) <= 0)
    return TSRL_FAIL(-1, ERR_LIB_OCSP, OCSP_R_NO_CERTIFICATES_IN_CHAIN);
  const OCSP_CERTID* one = nullptr;
  const int ids = common_id(bs, &one);
  if (ids <= 0) return ids;
  X509* signer = cert_at(chain, 0);
  if (TESSREL_sk_num(chain) > 1) {
    // If the ids name the signer's own issuer, the signer is a delegate and needs the OCSP signing
    // usage in its extended key usage; being issued by that CA is not enough.
    const int r = match_ids(cert_at(chain, 1), bs, one);
    if (r < 0) return r;
    if (r > 0) {
      if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) != 0 &&
          (X509_get_extended_key_usage(signer) & XKU_OCSP_SIGN) != 0)
        return 1;
      return TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_MISSING_OCSPSIGNING_USAGE);
    }
  }
  // What remains is a CA that signs its own answers: the ids must then name the signer itself,
  // also when it is the only certificate in the chain.
  return match_ids(signer, bs, one);
}

}  // namespace

extern "C" {

// The certificate found is borrowed from one of the two lists and must not be freed. Nothing is
// verified here.
int OCSP_resp_get0_signer(OCSP_BASICRESP* bs, X509** signer, TESSREL_STACK* extra_certs) {
  if (signer == nullptr) return TSRL_FAIL(0, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  if (bs == nullptr) {
    *signer = nullptr;
    return TSRL_FAIL(0, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  }
  bool from_caller = false;
  *signer = find_signer(bs, extra_certs, 0, &from_caller);
  return *signer != nullptr;
}

// Only 1 means accepted. Refusals are 0 or negative, and a negative value would pass a plain truth
// test.
int OCSP_basic_verify(OCSP_BASICRESP* bs, TESSREL_STACK* certs, X509_STORE* st,
                      unsigned long flags) {
  if (bs == nullptr) return TSRL_FAIL(-1, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  bool from_caller = false;
  X509* signer = find_signer(bs, certs, flags, &from_caller);
  if (signer == nullptr) return TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_SIGNER_CERTIFICATE_NOT_FOUND);
  // The flag is added before the signature check but does not affect it: the caller's own
  // certificate is spared the chain and issuer checks only.
  if (from_caller && (flags & OCSP_TRUSTOTHER) != 0) flags |= OCSP_NOVERIFY;
  const int sig = check_signature(OCSP_RESPDATA_it(), &bs->signatureAlgorithm, bs->signature,
                                  &bs->tbsResponseData, signer, flags);
  if (sig <= 0) return sig;
  if ((flags & OCSP_NOVERIFY) != 0) return 1;
  ShallowStack untrusted;
  if ((flags & OCSP_NOCHAIN) == 0) {
    // Works on a copy of the list, so that adding the caller's certificates does not change the
    // response.
    untrusted.reset(bs->certs != nullptr ? TESSREL_sk_dup(bs->certs) : TESSREL_sk_new_null());
    if (untrusted == nullptr) return -1;
    for (int i = 0; i < TESSREL_sk_num(certs); ++i)
      if (TESSREL_sk_push(untrusted.get(), cert_at(certs, i)) <= 0) return -1;
  }
  Chain chain;
  const int v = verify_chain(st, signer, untrusted.get(), flags, true, &chain);
  if (v <= 0) return v;
  if ((flags & OCSP_NOCHECKS) != 0) return 1;
  const int issuer = check_issuer(bs, chain.get());
  // A 0 is not final yet: a signer that is neither issuer nor delegate can still be accepted
  // through its root.
  if (issuer != 0) return issuer;
  if ((flags & OCSP_NOEXPLICIT) != 0) return 0;
  // The last entry of the chain is where it ends; it must be explicitly trusted for OCSP signing.
  X509* root = cert_at(chain.get(), TESSREL_sk_num(chain.get()) - 1);
  if (X509_check_trust(root, NID_OCSPSigning, 0) != X509_TRUST_TRUSTED)
    return TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_ROOT_CA_NOT_TRUSTED);
  return 1;
}

int OCSP_request_verify(OCSP_REQUEST* req, TESSREL_STACK* certs, X509_STORE* store,
                        unsigned long flags) {
  if (req == nullptr) return TSRL_FAIL(0, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  const OCSP_SIGNATURE* sig = req->optionalSignature;
  if (sig == nullptr) return TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_REQUEST_NOT_SIGNED);
  const GENERAL_NAME* gen = req->tbsRequest.requestorName;
  // The signer is looked up by directory name, so no other kind of name can be used.
  if (gen == nullptr || gen->type != GEN_DIRNAME)
    return TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_UNSUPPORTED_REQUESTORNAME_TYPE);
  X509* signer = nullptr;
  // Here the message's own certificates come first, the reverse of a response. A signer found
  // there does not count as the caller's, even if certs holds it too, so OCSP_TRUSTOTHER has no
  // effect on it.
  if ((flags & OCSP_NOINTERN) == 0) signer = find_by_name(sig->certs, gen->d.directoryName);
  bool from_caller = false;
  if (signer == nullptr) {
    signer = find_by_name(certs, gen->d.directoryName);
    from_caller = signer != nullptr;
  }
  if (signer == nullptr) return TSRL_FAIL(0, ERR_LIB_OCSP, OCSP_R_SIGNER_CERTIFICATE_NOT_FOUND);
  if (from_caller && (flags & OCSP_TRUSTOTHER) != 0) flags |= OCSP_NOVERIFY;
  // Negative results are folded into 0, so unlike OCSP_basic_verify this function returns only 0
  // or 1.
  if (check_signature(OCSP_REQINFO_it(), &sig->signatureAlgorithm, sig->signature, &req->tbsRequest,
                      signer, flags) <= 0)
    return 0;
  if ((flags & OCSP_NOVERIFY) != 0) return 1;
  // A request names no issuer that the signer would have to match, so the chain is not kept.
  return verify_chain(store, signer, (flags & OCSP_NOCHAIN) != 0 ? nullptr : sig->certs, flags,
                      false, nullptr) > 0
             ? 1
             : 0;
}

}  // extern "C"
