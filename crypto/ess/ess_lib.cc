// Building ESS signing-certificate values for a signer and checking received ones against the
// signer's verified chain (RFC 2634 section 5.4, RFC 5035 section 4).
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/ess.h"
#include "tessrel/objects.h"

namespace {

// The library's common reason, which has no text of its own.
constexpr int kEssLibReason = ERR_LIB_ESS | ERR_RFLAG_COMMON;

// One directoryName holding the certificate's issuer, and its serial number.
template <typename Id>
bool set_issuer_serial(Id* cid, const X509* cert) {
  // A value that already carries an issuer-serial part is filled in place. Whatever is attached to
  // cid from here on is freed with it by the caller, so the failure paths below free only what has
  // not been attached yet.
  if (cid->issuer_serial == nullptr) cid->issuer_serial = ESS_ISSUER_SERIAL_new();
  if (cid->issuer_serial == nullptr) return TSRL_FAIL(false, ERR_LIB_ESS, kEssLibReason);
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (name == nullptr) return TSRL_FAIL(false, ERR_LIB_ESS, ERR_R_ASN1_LIB);
  // GENERAL_NAME_set0_value takes over the pointer it is given, so it gets a copy and the
  // certificate keeps its own name.
  X509_NAME* issuer = X509_NAME_dup(X509_get_issuer_name(cert));
  if (issuer == nullptr) {
    GENERAL_NAME_free(name);
    return TSRL_FAIL(false, ERR_LIB_ESS, ERR_R_X509_LIB);
  }
  GENERAL_NAME_set0_value(name, GEN_DIRNAME, issuer);
  // By now name owns issuer, so freeing name after a refused push frees both. After a successful
  // push the list owns name, and it must not be freed here.
  if (TESSREL_sk_push(cid->issuer_serial->issuer, name) <= 0) {
    GENERAL_NAME_free(name);
    return TSRL_FAIL(false, ERR_LIB_ESS, ERR_R_CRYPTO_LIB);
  }
  // The copy is made before the old serial is freed, so a failed copy leaves the field holding a
  // live value that can still be freed with cid.
  ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(cert));
  if (serial == nullptr) return TSRL_FAIL(false, ERR_LIB_ESS, ERR_R_ASN1_LIB);
  ASN1_INTEGER_free(cid->issuer_serial->serial);
  cid->issuer_serial->serial = serial;
  return true;
}

// Accepts just the shape that set_issuer_serial writes: a list of two names fails even if one of
// them is the issuer. The type is tested before d.directoryName is read, because d is a union and
// another type would make that member meaningless.
bool issuer_serial_matches(const ESS_ISSUER_SERIAL* is, const X509* cert) {
  if (TESSREL_sk_num(is->issuer) != 1) return false;
  const auto* name = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(is->issuer, 0));
  return name->type == GEN_DIRNAME &&
         X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(cert)) == 0 &&
         ASN1_INTEGER_cmp(is->serial, X509_get0_serialNumber(cert)) == 0;
}

// The position (from 1) of the certificate the identifier names; 0 when none, -1 on failure.
int find(const ESS_CERT_ID* cid, const ESS_CERT_ID_V2* cid_v2, int index,
         const TESSREL_STACK* chain) {
  // cid takes precedence and cid_v2 is read only when cid is null. index is the identifier's place
  // in its own list, counted from 0.
  if (cid == nullptr && cid_v2 == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_ESS, ERR_R_PASSED_INVALID_ARGUMENT);
  // The first form of identifier has no algorithm field and is tied to SHA-1. The second names its
  // digest, and an absent algorithm stands for SHA-256, matching what ESS_CERT_ID_V2_new_init
  // leaves out.
  char name[51] = "SHA1";
  if (cid == nullptr) {
    if (cid_v2->hash_alg == nullptr)
      std::strcpy(name, "SHA256");
    else if (OBJ_obj2txt(name, sizeof(name), cid_v2->hash_alg->algorithm, 0) <= 0)
      return TSRL_FAIL(-1, ERR_LIB_ESS, ESS_R_ESS_DIGEST_ALG_UNKNOWN);
  }
  // A failed fetch queues errors even though the lookup by name may still succeed. The mark lets
  // those errors be dropped when a digest is found, while the failure branch removes only the mark
  // and keeps them.
  ERR_set_mark();
  EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
  const EVP_MD* md = fetched != nullptr ? fetched : EVP_get_digestbyname(name);
  if (md == nullptr) {
    ERR_clear_last_mark();
    return TSRL_FAIL(-1, ERR_LIB_ESS, ESS_R_ESS_DIGEST_ALG_UNKNOWN);
  }
  ERR_pop_to_mark();
  // Only the fetched digest is released. When md came from the lookup by name, fetched is null.
  auto free_md = tsrl::scope_exit([&] { EVP_MD_free(fetched); });
  const ASN1_OCTET_STRING* hash = cid != nullptr ? cid->hash : cid_v2->hash;
  const ESS_ISSUER_SERIAL* is = cid != nullptr ? cid->issuer_serial : cid_v2->issuer_serial;
  for (int i = 0; i < TESSREL_sk_num(chain); ++i) {
    const auto* cert = static_cast<const X509*>(TESSREL_sk_value(chain, i));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The digest length depends on md alone, so a hash of another length could match no
    // certificate in the chain. That ends the search with -1 instead of moving on to the next
    // certificate.
    if (X509_digest(cert, md, digest, &len) == 0 || static_cast<int>(len) != hash->length)
      return TSRL_FAIL(-1, ERR_LIB_ESS, ESS_R_ESS_CERT_DIGEST_ERROR);
    if (std::memcmp(digest, hash->data, len) != 0) continue;
    // The issuer and serial are optional, but once present they must agree as well as the hash;
    // otherwise the search goes on.
    if (is != nullptr && !issuer_serial_matches(is, cert)) continue;
    // The first identifier must name the signer at chain position 0, and no later one may name it.
    // Index 0 matching at i = 2 fails, as does index 1 matching at i = 0; index 3 matching at i =
    // 1 is accepted and gives 2, so later identifiers need not follow chain order.
    if ((i == 0) != (index == 0)) return TSRL_FAIL(-1, ERR_LIB_ESS, ESS_R_ESS_CERT_ID_WRONG_ORDER);
    return i + 1;
  }
  return TSRL_FAIL(0, ERR_LIB_ESS, ESS_R_ESS_CERT_ID_NOT_FOUND);
}

}  // namespace

extern "C" {

// The caller owns the result. Null means failure, with the partly built value already freed.
ESS_CERT_ID* ESS_CERT_ID_new_init(const X509* cert, int set_issuer) {
  ESS_CERT_ID* cid = ESS_CERT_ID_new();
  if (cid == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ESS, kEssLibReason);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha1(), digest, &len) == 0) {
    ESS_CERT_ID_free(cid);
    return TSRL_FAIL(nullptr, ERR_LIB_ESS, ERR_R_X509_LIB);
  }
  if (ASN1_OCTET_STRING_set(cid->hash, digest, static_cast<int>(len)) == 0) {
    ESS_CERT_ID_free(cid);
    return TSRL_FAIL(nullptr, ERR_LIB_ESS, ERR_R_ASN1_LIB);
  }
  // set_issuer_serial has raised its own error by now, so none is added.
  if (set_issuer != 0 && !set_issuer_serial(cid, cert)) {
    ESS_CERT_ID_free(cid);
    return nullptr;
  }
  return cid;
}

ESS_CERT_ID_V2* ESS_CERT_ID_V2_new_init(const EVP_MD* hash_alg, const X509* cert, int set_issuer) {
  ESS_CERT_ID_V2* cid = ESS_CERT_ID_V2_new();
  if (cid == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ESS, kEssLibReason);
  // Frees the partly built value and returns null in one step. Reason 0 means that the error has
  // already been raised, as it has after set_issuer_serial.
  auto fail = [&](int reason) {
    ESS_CERT_ID_V2_free(cid);
    if (reason != 0) ERR_raise(ERR_LIB_ESS, reason);
    return static_cast<ESS_CERT_ID_V2*>(nullptr);
  };
  // SHA-256 is the default and is not written (RFC 5035 section 4).
  if (!EVP_MD_is_a(hash_alg, "SHA256")) {
    cid->hash_alg = X509_ALGOR_new();
    if (cid->hash_alg == nullptr) return fail(ERR_R_ASN1_LIB);
    X509_ALGOR_set_md(cid->hash_alg, hash_alg);
    if (cid->hash_alg->algorithm == nullptr) return fail(ERR_R_ASN1_LIB);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, hash_alg, digest, &len) == 0) return fail(ERR_R_X509_LIB);
  if (ASN1_OCTET_STRING_set(cid->hash, digest, static_cast<int>(len)) == 0)
    return fail(ERR_R_ASN1_LIB);
  if (set_issuer != 0 && !set_issuer_serial(cid, cert)) return fail(0);
  return cid;
}

// The signer's identifier goes first, followed by those of certs in their order, because find ties
// identifier 0 to the signer. certs may be null, which leaves the signer alone.
ESS_SIGNING_CERT* TSRL_ESS_signing_cert_new_init(const X509* signcert, const TESSREL_STACK* certs,
                                                 int set_issuer_serial) {
  ESS_SIGNING_CERT* sc = ESS_SIGNING_CERT_new();
  if (sc == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ESS, kEssLibReason);
  if (sc->cert_ids == nullptr) sc->cert_ids = TESSREL_sk_new_null();
  if (sc->cert_ids == nullptr) {
    ESS_SIGNING_CERT_free(sc);
    return TSRL_FAIL(nullptr, ERR_LIB_ESS, ERR_R_CRYPTO_LIB);
  }
  const int count = certs != nullptr ? TESSREL_sk_num(certs) : 0;
  // The pass at -1 stands for signcert. With two entries in certs, i runs through -1, 0 and 1 and
  // three identifiers are pushed.
  for (int i = -1; i < count; ++i) {
    const X509* cert = i < 0 ? signcert : static_cast<const X509*>(TESSREL_sk_value(certs, i));
    // The caller chooses only whether the signer's identifier carries issuer and serial; the other
    // certificates get them regardless.
    ESS_CERT_ID* cid = ESS_CERT_ID_new_init(cert, i < 0 ? set_issuer_serial : 1);
    if (cid == nullptr || TESSREL_sk_push(sc->cert_ids, cid) <= 0) {
      // Noted before cid is freed, since the pointer should not be examined afterwards. A cid that
      // was not pushed is still owned here, while those pushed earlier go with sc.
      const bool made = cid != nullptr;
      ESS_CERT_ID_free(cid);
      ESS_SIGNING_CERT_free(sc);
      ERR_raise(ERR_LIB_ESS, made && i >= 0 ? ERR_R_CRYPTO_LIB : kEssLibReason);
      return nullptr;
    }
  }
  return sc;
}

// Works as TSRL_ESS_signing_cert_new_init does, with one digest, hash_alg, used for the signer and
// the other certificates alike.
ESS_SIGNING_CERT_V2* TSRL_ESS_signing_cert_v2_new_init(const EVP_MD* hash_alg, const X509* signcert,
                                                       const TESSREL_STACK* certs,
                                                       int set_issuer_serial) {
  ESS_SIGNING_CERT_V2* sc = ESS_SIGNING_CERT_V2_new();
  if (sc == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ESS, kEssLibReason);
  const int count = certs != nullptr ? TESSREL_sk_num(certs) : 0;
  for (int i = -1; i < count; ++i) {
    const X509* cert = i < 0 ? signcert : static_cast<const X509*>(TESSREL_sk_value(certs, i));
    ESS_CERT_ID_V2* cid = ESS_CERT_ID_V2_new_init(hash_alg, cert, i < 0 ? set_issuer_serial : 1);
    if (cid == nullptr || TESSREL_sk_push(sc->cert_ids, cid) <= 0) {
      const bool made = cid != nullptr;
      ESS_CERT_ID_V2_free(cid);
      ESS_SIGNING_CERT_V2_free(sc);
      ERR_raise(ERR_LIB_ESS, made ? ERR_R_CRYPTO_LIB : kEssLibReason);
      return nullptr;
    }
  }
  return sc;
}

// Returns 1 when the values present agree with the chain, 0 when an identifier names no
// certificate in it, and -1 for other failures. If both forms are given, both must pass. Chain
// certificates that no identifier names are not an error.
int TSRL_ESS_check_signing_certs(const ESS_SIGNING_CERT* ss, const ESS_SIGNING_CERT_V2* ssv2,
                                 const TESSREL_STACK* chain, int require_signing_cert) {
  // Without the requirement, two null values pass through both loops untouched and the result is
  // 1.
  if (require_signing_cert != 0 && ss == nullptr && ssv2 == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_ESS, ESS_R_MISSING_SIGNING_CERTIFICATE_ATTRIBUTE);
  // A list that is present but empty would make its loop run zero times and count as agreement, so
  // it is refused first.
  if ((ss != nullptr && TESSREL_sk_num(ss->cert_ids) <= 0) ||
      (ssv2 != nullptr && TESSREL_sk_num(ssv2->cert_ids) <= 0))
    return TSRL_FAIL(-1, ERR_LIB_ESS, ESS_R_EMPTY_ESS_CERT_ID_LIST);
  if (ss != nullptr) {
    for (int i = 0; i < TESSREL_sk_num(ss->cert_ids); ++i) {
      const int r = find(static_cast<const ESS_CERT_ID*>(TESSREL_sk_value(ss->cert_ids, i)),
                         nullptr, i, chain);
      if (r <= 0) return r;
    }
  }
  if (ssv2 != nullptr) {
    // Numbering restarts at 0, so the first identifier of this list must name the signer too.
    for (int i = 0; i < TESSREL_sk_num(ssv2->cert_ids); ++i) {
      const int r =
          find(nullptr, static_cast<const ESS_CERT_ID_V2*>(TESSREL_sk_value(ssv2->cert_ids, i)), i,
               chain);
      if (r <= 0) return r;
    }
  }
  return 1;
}

}  // extern "C"
